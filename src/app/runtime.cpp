/*
 * Runs tasks on two pools: a fixed one for short work and one that grows while tasks wait. Both
 * pass each task through the same guard, so an exception is logged and its thread carries on.
 */
#include "app/runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>

namespace app {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(10);
constexpr std::size_t kMaxBlockingThreads = 512;

std::size_t worker_count(std::size_t requested) {
  if (requested > 0) return requested;
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// A task that throws ends only itself.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[runtime] task failed\n");
  }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Workers are detached and cannot be joined, so the count stands in for a join. Tasks still
  // queued are run first.
  drained_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Queued before the comparison, so the new task counts: with one idle thread, a first task wakes
  // it, and a second posted before it wakes makes 2 > 1 and starts a thread.
  queue_.push_back(std::move(task));
  // An idle thread takes one queued task; every task beyond those gets a thread of its own.
  if (queue_.size() <= idle_ || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker(); }).detach();
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      bool woke = wake_.wait_for(lock, kIdleLifetime, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
    }
    // Reached empty after ten idle seconds or when stopping; either way the thread ends.
    if (queue_.empty()) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Run unlocked, so tasks may post others.
    run_guarded(task);
    lock.lock();
  }
  --threads_;
  drained_.notify_all();
}

Runtime::Runtime(std::size_t workers) : workers_(worker_count(workers)), blocking_(kMaxBlockingThreads) {}

// Joined while blocking_ still exists, since worker tasks may post to it.
Runtime::~Runtime() { workers_.join(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(workers_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

}  // namespace app
