#include <fmt/format.h>

#include <cstdio>

#include "platform/macos/faces.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace platform::macos {
namespace {

class Osascript final : public AdminStep {
 public:
  core::Result<AdminRun> run(const Tools& tools, const std::string& line) override {
    auto done = run_process({tools.osascript, "-e", admin_script(line)});
    if (!done.started) return core::err(fmt::format("osascript spawn: {}", done.start_error));
    AdminRun result{done.exit_code, done.err, ""};
    if (result.status != 0) result.message = friendly_osascript_error(done.err);
    return result;
  }
};

// Removes the quarantine attribute and signs the bundle again with an ad-hoc signature.
class Resign final : public BundleSanitiser {
 public:
  void sanitise(const Tools& tools, const std::filesystem::path& bundle) override {
    const std::string path = lossy_utf8(bundle.string());
    run_process({tools.xattr, "-dr", "com.apple.quarantine", path});
    ProcessOptions options;
    options.timeout = tools.codesign_limit;
    auto signed_ = run_process({tools.codesign, "--force", "--deep", "--sign", "-", "--timestamp=none", path}, options);
    if (!signed_.started)
      std::fprintf(stderr, "[transfer-client] codesign spawn error for %s: %s\n", path.c_str(), signed_.start_error.c_str());
    else if (signed_.timed_out)
      std::fprintf(stderr, "[transfer-client] codesign timeout for %s\n", path.c_str());
    else if (signed_.exit_code != 0) {
      std::string output = lossy_utf8(signed_.err);
      while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
      std::fprintf(stderr, "[transfer-client] codesign warn for %s: %s\n", path.c_str(), output.c_str());
    }
  }
};

}  // namespace

std::unique_ptr<AdminStep> make_admin_step() { return std::make_unique<Osascript>(); }
std::unique_ptr<BundleSanitiser> make_sanitiser() { return std::make_unique<Resign>(); }

}  // namespace platform::macos
