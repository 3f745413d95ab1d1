/*
 * A mutex guards the queue, and a condition variable wakes run() for a new task or a stop.
 */
#include "shell/main_loop.h"

#include <cstdio>
#include <exception>

namespace shell {

void MainLoop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopped_ || !tasks_.empty(); });
    // Tested before the queue is read, so tasks still waiting at stop() are not run.
    if (stopped_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked so that the task itself may call post() or stop().
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] main-thread task failed: %s\n", e.what());
    }
    lock.lock();
  }
}

void MainLoop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

}  // namespace shell
