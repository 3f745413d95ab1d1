#pragma once
// Times the back end records: whole Unix seconds.

#include <chrono>
#include <cstdint>

namespace core {

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded down; 0 for a time before then.
std::uint64_t unix_secs(std::chrono::system_clock::time_point time);

// The current time in whole Unix seconds. Never fails.
std::uint64_t now_secs();

}  // namespace core
