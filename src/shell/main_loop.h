#pragma once
// The main thread's loop when there is no window: tasks posted from any thread run one at a
// time, in order, on the thread that called run().

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainLoop {
 public:
  void post(std::function<void()> task);
  // Runs posted tasks until stop() is called.
  void run();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
};

}  // namespace shell
