#include <fmt/format.h>
#include <unistd.h>

#include "platform/linux/faces.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace platform::linux_os {
namespace {

// `pkexec /bin/sh -c LINE` (polkit asks for the password), or `/bin/sh -c LINE` when this
// process already runs as root. The line is one argument: no second shell parses it.
class Pkexec final : public AdminStep {
 public:
  explicit Pkexec(bool direct) : direct_(direct) {}

  core::Result<AdminRun> run(const Tools& tools, const std::string& line) override {
    std::vector<std::string> argv;
    if (!direct_) argv.push_back(tools.pkexec);
    argv.insert(argv.end(), {tools.shell, "-c", line});
    auto done = run_process(argv);
    if (!done.started)
      return core::err(fmt::format("{} spawn: {}", direct_ ? "sh" : "pkexec", done.start_error));
    AdminRun result{done.exit_code, done.err, ""};
    if (result.status != 0) result.message = message(result);
    return result;
  }

 private:
  // pkexec ends with 126 when its dialog was dismissed and with 127 for each failure of its
  // own; of those only "Not authorized" means that the authentication was refused. Others (no
  // polkit authority, no authentication agent) are reported with pkexec's own text.
  std::string message(const AdminRun& run) const {
    if (!direct_ && run.status == 126) return kInstallCancelled;
    if (!direct_ && run.status == 127 && run.error_output.find("Not authorized") != std::string::npos)
      return kInstallWrongPassword;
    return install_failed_message(run.error_output);
  }

  bool direct_;
};

class NoSanitiser final : public BundleSanitiser {
 public:
  void sanitise(const Tools&, const std::filesystem::path&) override {}
};

}  // namespace

std::unique_ptr<AdminStep> make_admin_step(std::optional<bool> direct) {
  return std::make_unique<Pkexec>(direct.value_or(::geteuid() == 0));
}
std::unique_ptr<BundleSanitiser> make_sanitiser() { return std::make_unique<NoSanitiser>(); }

}  // namespace platform::linux_os
