#pragma once
// The command line: `--bridge HOST:PORT` (or `--bridge=HOST:PORT`) and `--help` (`-h`).

#include <optional>
#include <string>

#include "base/result.h"

namespace app {

struct Options {
  std::optional<std::string> bridge;  // the address after --bridge
  bool help = false;
};

// The options of a command line, or an error naming the argument it does not take.
core::Result<Options> parse_options(int argc, char** argv);

// The short usage that --help prints: the options and the environment variables read.
extern const char* const kUsage;

}  // namespace app
