#pragma once

#include "core/app.h"
#include "platform/result.h"

namespace app {

// The setup step: runs once on the main thread when the event loop is ready, before any
// command is served. Creates the presence state and builds and registers AppState. Fails
// only when the multicast DNS responder cannot be created; start-up then stops.
core::Status setup(core::ManagedState& state);

}  // namespace app
