#include "app/router.h"

#include <fmt/format.h>

namespace app {

bool Router::route(const std::string& name, core::Json args, Reply reply) const {
  const core::Command* command = table_.find(name);
  if (command == nullptr) return false;
  const std::uint64_t order = core::next_invocation_order();
  if (command->runs == core::Runs::MainThread) {
    core::InvocationScope scope(order);
    reply(command->call(app_, args));
    return true;
  }
  // Command bodies wait on the network and the disk (a cloud request may take 30 s), so they
  // run on the runtime's blocking pool: on the fixed worker pool a few slow requests would
  // hold up every other command.
  app_.executor.spawn_blocking([command, app = &app_, order, args = std::move(args), reply = std::move(reply)] {
    core::InvocationScope scope(order);
    reply(command->call(*app, args));
  });
  return true;
}

void Router::dispatch(const std::string& name, core::Json args, Reply reply) const {
  if (!route(name, std::move(args), reply)) reply(core::err(fmt::format("Command {} not found", name)));
}

}  // namespace app
