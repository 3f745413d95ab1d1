/*
 * Numbers invocations from one shared counter, keeps the running one's number per thread, and
 * finds arguments by key.
 */
#include "core/command.h"

#include <atomic>

namespace core {
namespace {

std::atomic<std::uint64_t> last_order{0};
// 0 means no numbered invocation runs on this thread; the counter hands out 1 first.
thread_local std::uint64_t running_order = 0;

}  // namespace

std::uint64_t next_invocation_order() { return last_order.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint64_t invocation_order() { return running_order != 0 ? running_order : next_invocation_order(); }

InvocationScope::InvocationScope(std::uint64_t order) : previous_(running_order) { running_order = order; }

// Putting the outer number back lets scopes nest.
InvocationScope::~InvocationScope() { running_order = previous_; }

}  // namespace core

namespace core::detail {

const Json* find_argument(const Json& args, std::string_view key) {
  const Json* found = nullptr;
  // No early exit: {"a":1,"a":2} must yield 2.
  for (const auto& [k, v] : members(args))
    if (k == key) found = &v;
  return found;
}

}  // namespace core::detail
