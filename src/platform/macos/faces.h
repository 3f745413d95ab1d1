#pragma once
// The macOS faces: the system's own command-line tools, run as child processes.

#include <memory>

#include "platform/platform.h"

namespace platform::macos {

// `scutil --get ComputerName` and `sysctl -n hw.model`, waited for without a limit.
std::unique_ptr<Identity> make_identity();

// `open TARGET` and `open -R PATH`, started without waiting.
std::unique_ptr<Opener> make_opener();

}  // namespace platform::macos
