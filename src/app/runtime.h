#pragma once
// The async runtime: a worker pool with one worker per processor core for commands and
// background tasks, and a blocking pool that starts threads on demand for file-heavy work
// and for tasks that wait.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "core/app.h"

namespace app {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  void post(std::function<void()> task);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

class Runtime final : public core::Executor {
 public:
  explicit Runtime(std::size_t workers = 0);  // 0: one per core
  ~Runtime() override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;

 private:
  boost::asio::thread_pool workers_;
  BlockingPool blocking_;
};

}  // namespace app
