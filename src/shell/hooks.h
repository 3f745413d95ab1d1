#pragma once
// What the application hands to the shell: the setup step and the command router.

#include <functional>
#include <string>

#include "base/result.h"
#include "core/json.h"

namespace shell {

// Answers one invocation exactly once: the result as compact JSON text, or the error string.
using Answer = std::function<void(core::Result<core::JsonText>)>;
// Delivers one invocation (name as invoked, argument object) to the router.
using Dispatch = std::function<void(const std::string& name, core::Json args, Answer answer)>;

struct Hooks {
  // Runs once on the main thread before any command is delivered.
  std::function<void()> setup;
  // Called on the main thread for every invocation, one at a time.
  Dispatch dispatch;
  // Hands an http(s) address that the page opens in a new browsing window to the system.
  std::function<void(const std::string& url)> open_external;
};

}  // namespace shell
