#pragma once

namespace app {

// Starts the application: the window, or with `--bridge HOST:PORT` the automation bridge.
int run(int argc, char** argv);

}  // namespace app
