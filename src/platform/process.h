#pragma once
// Child processes: argv only (never a shell string), captured output, an optional deadline
// after which the child is killed, and every child reaped.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct ProcessOptions {
  std::optional<std::chrono::milliseconds> timeout;  // none: wait without a limit
  std::string stdin_data;                            // written to the child, then closed
  std::optional<std::filesystem::path> cwd;
};

struct ProcessResult {
  bool started = false;
  std::string start_error;  // the system's text when the program could not be started
  bool timed_out = false;   // killed at the deadline
  int exit_code = -1;       // -1 when ended by a signal
  std::string out;
  std::string err;
};

// The program is looked up on PATH when argv[0] holds no slash.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program that inherits this process's standard input and output, and waits for it
// no longer than `settle`. Fails with the system's text when it cannot be started, and with
// its error output (else its exit status) when it fails within that time. One still running
// then goes on: it is reaped in the background. Its error output is passed on to this
// process's own throughout.
core::Status spawn_detached(const std::vector<std::string>& argv, std::chrono::milliseconds settle);

}  // namespace platform
