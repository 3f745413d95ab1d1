#include <string>
#include <vector>

#include "platform/macos/faces.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace platform::macos {
namespace {

// What the tool prints, trimmed; "unknown" when it cannot be started or prints no UTF-8
// text. Its exit status and error output are not looked at.
std::string tool_value(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv);
  if (!r.started || !is_valid_utf8(r.out)) return "unknown";
  return std::string(trim_whitespace(r.out));
}

class ToolIdentity final : public Identity {
 public:
  std::string machine_name() override { return tool_value({"scutil", "--get", "ComputerName"}); }
  std::string machine_model() override { return tool_value({"sysctl", "-n", "hw.model"}); }
};

}  // namespace

std::unique_ptr<Identity> make_identity() { return std::make_unique<ToolIdentity>(); }

}  // namespace platform::macos
