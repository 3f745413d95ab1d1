/*
 * Turns clock times into unsigned whole seconds, with the current time going through the same
 * conversion as any other.
 */
#include "core/clock.h"

namespace core {

std::uint64_t unix_secs(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  // A negative count cast to unsigned would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since).count());
}

std::uint64_t now_secs() { return unix_secs(std::chrono::system_clock::now()); }

}  // namespace core
