/*
 * Runs the retry loop on a blocking-pool thread. The task holds its own reference to the shared
 * state, so that state outlives the ListenRetry object if need be.
 */
#include "lan/listen_retry.h"

namespace lan {

std::shared_ptr<ListenRetry> ListenRetry::start(core::Executor& executor, std::chrono::milliseconds interval,
                                                std::function<bool()> attempt) {
  auto retry = std::make_shared<ListenRetry>();
  executor.spawn_blocking([shared = retry->shared_, interval, attempt = std::move(attempt)] {
    {
      std::unique_lock lock(shared->lock);
      // The wait gives false on a timeout, which leads to an attempt, and true once cancelled,
      // which ends the loop.
      while (!shared->wake.wait_for(lock, interval, [&] { return shared->cancelled; }))
        if (attempt()) break;
    }
    shared->done.set_value();
  });
  return retry;
}

void ListenRetry::cancel() {
  {
    std::lock_guard lock(shared_->lock);
    shared_->cancelled = true;
  }
  shared_->wake.notify_all();
  ended_.wait();
}

bool ListenRetry::ended() const { return ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

}  // namespace lan
