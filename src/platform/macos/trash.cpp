#include <string>
#include <vector>

#include "platform/macos/faces.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace platform::macos {
namespace {

// The paths arrive as the run handler's arguments, so no path text ever becomes script text.
const char* const kScript[] = {
    "on run argv",
    "set theItems to {}",
    "repeat with p in argv",
    "set end of theItems to (POSIX file (contents of p))",
    "end repeat",
    "tell application \"Finder\" to delete theItems",
    "end run",
};

class FinderTrash final : public Trash {
 public:
  core::Status trash(const std::vector<std::string>& paths) override {
    std::vector<std::string> argv = {"osascript"};
    for (const char* line : kScript) {
      argv.push_back("-e");
      argv.push_back(line);
    }
    argv.insert(argv.end(), paths.begin(), paths.end());
    ProcessResult run = run_process(argv);
    if (!run.started) return core::err("osascript could not be started: " + run.start_error);
    if (run.exit_code != 0)
      return core::err("Finder could not move the items to the Trash: " + std::string(trim_whitespace(lossy_utf8(run.err))));
    return {};
  }
};

}  // namespace

std::unique_ptr<Trash> make_trash() { return std::make_unique<FinderTrash>(); }

}  // namespace platform::macos
