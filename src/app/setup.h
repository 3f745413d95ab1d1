#pragma once

#include "core/app.h"

namespace app {

// The setup step: runs once on the main thread when the event loop is ready, before any
// command is served. Builds AppState and registers it.
void setup(core::ManagedState& state);

}  // namespace app
