#include "platform/macos/faces.h"
#include "platform/process.h"

namespace platform::macos {
namespace {

// How long `open` may take to fail (a path that does not exist, an address nothing opens).
constexpr std::chrono::milliseconds kOpenSettle{3000};

class OpenTool final : public Opener {
 public:
  core::Status open_external(const std::string& target) override { return spawn_detached({"open", target}, kOpenSettle); }
  core::Status reveal(const std::string& path) override { return spawn_detached({"open", "-R", path}, kOpenSettle); }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<OpenTool>(); }

}  // namespace platform::macos
