#pragma once
// The peak of heap memory in use while a benchmark's work runs, sampled every millisecond.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace bench {

inline std::size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Samples the heap in use until stopped; `stop` answers the highest value above the start.
class HeapPeak {
 public:
  HeapPeak() : base_(heap_in_use()), thread_([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), heap_in_use());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  std::size_t stop() {
    stop_ = true;
    thread_.join();
    return peak_ > base_ ? peak_ - base_ : 0;
  }

 private:
  std::size_t base_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

}  // namespace bench
