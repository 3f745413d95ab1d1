#pragma once
// Hands each invocation from the page to its command: the main-thread commands are answered
// at once on the calling (main) thread, every other command runs as a task on the runtime.

#include <functional>
#include <string>

#include "core/command.h"

namespace app {

using Reply = std::function<void(core::Result<core::JsonText>)>;

class Router {
 public:
  Router(const core::CommandTable& table, const core::App& app) : table_(table), app_(app) {}

  // False when no command has that name; the invocation is then not answered.
  bool route(const std::string& name, core::Json args, Reply reply) const;

  // Like route, but answers an unknown name with "Command {} not found".
  void dispatch(const std::string& name, core::Json args, Reply reply) const;

 private:
  const core::CommandTable& table_;
  const core::App& app_;
};

}  // namespace app
