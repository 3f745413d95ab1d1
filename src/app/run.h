#pragma once

namespace app {

// Starts the application: builds the application context, then opens the window, or with
// `--bridge HOST:PORT` serves the automation bridge on that loopback address instead.
// `--help` prints the usage and returns 0; any other argument prints it on standard error and
// returns 2. Returns the exit status.
int run(int argc, char** argv);

}  // namespace app
