#pragma once

#include "base/result.h"
#include "core/app.h"

namespace app {

// The setup step: runs once on the main thread when the event loop is ready, before any
// command is served. Removes what store writes cut short left in the application data
// folder, creates the presence state and puts it and the transfer server's empty slot into the
// application state, and as its last action
// hands the removal of orphaned pull staging folders from the temporary folder to the blocking
// pool. Fails only when the multicast DNS responder cannot be created; start-up then stops.
core::Status setup(const core::App& app);

}  // namespace app
