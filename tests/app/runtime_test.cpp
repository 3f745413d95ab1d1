#include "app/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Tasks of the blocking pool may wait for each other: each one queued gets a thread, also
// when an idle thread is already there to take the first.
TEST(Runtime, BlockingTasksQueuedTogetherAllRunAtOnce) {
  constexpr int kTasks = 4;
  std::mutex m;
  std::condition_variable cv;
  int running = 0, met = 0;
  std::promise<void> warmed;
  app::Runtime runtime(2);  // destroyed first: it waits for the tasks
  runtime.spawn_blocking([&] { warmed.set_value(); });
  warmed.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // that thread is idle now

  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn_blocking([&] {
      std::unique_lock lock(m);
      ++running;
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return running == kTasks; })) ++met;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return met == kTasks; });
    EXPECT_EQ(met, kTasks);
  }
}

}  // namespace
