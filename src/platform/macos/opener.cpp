#include "platform/macos/faces.h"
#include "platform/process.h"

namespace platform::macos {
namespace {

class OpenTool final : public Opener {
 public:
  core::Status open_external(const std::string& target) override { return spawn_detached({"open", target}); }
  core::Status reveal(const std::string& path) override { return spawn_detached({"open", "-R", path}); }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<OpenTool>(); }

}  // namespace platform::macos
