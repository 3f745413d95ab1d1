#include "app/setup.h"

#include <fmt/format.h>

#include "app/app_state.h"

namespace app {

core::Status setup(core::ManagedState& state) {
  auto presence = lan::PresenceState::create();
  if (!presence.ok()) return core::err(fmt::format("failed to init mDNS presence daemon: {}", presence.error()));
  auto app_state = std::make_shared<AppState>();
  app_state->presence_state = std::move(*presence);
  state.manage(app_state->presence_state);
  state.manage(app_state->scan_cancel);
  state.manage(app_state->server_handle);
  state.manage(app_state);
  return {};
}

}  // namespace app
