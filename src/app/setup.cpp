#include "app/setup.h"

#include "app/app_state.h"

namespace app {

void setup(core::ManagedState& state) {
  // LAN sharing adds here: creating the presence state (fatal on failure) before AppState is
  // built, and removing orphaned pull staging folders after it is registered.
  auto app_state = std::make_shared<AppState>();
  state.manage(app_state->scan_cancel);
  state.manage(app_state);
}

}  // namespace app
