/*
 * Keeps one atomic count of the bytes that all leases hold, while each Lease remembers its own
 * part so that it gives back exactly that. Only the count is shared; a Lease's own fields are not
 * synchronized.
 */
#include "api/reply_budget.h"

#include <atomic>

namespace api {
namespace {

std::atomic<std::size_t> g_held{0};

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    held_ = other.held_;
    refused_ = other.refused_;
    other.held_ = 0;
  }
  return *this;
}

bool Lease::take(std::size_t bytes) {
  std::size_t now = g_held.load(std::memory_order_relaxed);
  do {
    // The count never exceeds the budget, so this subtraction cannot wrap, as now + bytes could.
    // With 90 MiB held, a take of 10 MiB is refused because 6 are left. A failed exchange below
    // reloads `now`, so the check is repeated on the current count.
    if (bytes > kReplyBudgetBytes - now) {
      refused_ = true;
      return false;
    }
  } while (!g_held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  held_ += bytes;
  return true;
}

void Lease::give_back(std::size_t bytes) {
  bytes = bytes < held_ ? bytes : held_;
  g_held.fetch_sub(bytes, std::memory_order_relaxed);
  held_ -= bytes;
}

void Lease::release() {
  if (held_ != 0) g_held.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
}

void Lease::join(Lease&& other) {
  // These bytes are already counted in g_held, so only their ownership moves.
  held_ += other.held_;
  refused_ = refused_ || other.refused_;
  other.held_ = 0;
}

std::size_t reply_bytes_held() { return g_held.load(std::memory_order_relaxed); }

}  // namespace api
