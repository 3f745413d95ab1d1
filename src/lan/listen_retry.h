#pragma once
// A listen that failed, tried again by itself: every interval, on a thread of the blocking
// pool, until an attempt succeeds or the retry is cancelled.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "core/app.h"

namespace lan {

class ListenRetry {
 public:
  // Runs `attempt` once `interval` has passed, and again after each interval while it answers
  // false. An attempt runs under the retry's lock, so a cancel waits for one under way.
  static std::shared_ptr<ListenRetry> start(core::Executor& executor, std::chrono::milliseconds interval,
                                            std::function<bool()> attempt);

  // When this returns, no attempt runs or will run, and the retry's task has ended. Never
  // called from within an attempt.
  void cancel();
  // Whether the retry's task has ended (an attempt succeeded, or the retry was cancelled).
  bool ended() const;

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;
    std::promise<void> done;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_future<void> ended_ = shared_->done.get_future().share();
};

}  // namespace lan
