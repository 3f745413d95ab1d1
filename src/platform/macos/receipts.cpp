#include <string>
#include <vector>

#include "platform/macos/faces.h"
#include "platform/process.h"

namespace platform::macos {
namespace {

class Pkgutil final : public InstallerReceipts {
 public:
  explicit Pkgutil(std::chrono::milliseconds limit) : limit_(limit) {}

  std::optional<std::string> file_info(const std::string& path) override { return run({"pkgutil", "--file-info", path}); }

  std::optional<std::string> package_files(const std::string& package_id) override {
    // A package id comes from receipt data: never let one pass as an option.
    if (package_id.empty() || package_id.front() == '-') return std::nullopt;
    return run({"pkgutil", "--files", package_id});
  }

 private:
  std::optional<std::string> run(const std::vector<std::string>& argv) const {
    ProcessOptions options;
    options.timeout = limit_;
    ProcessResult r = run_process(argv, options);
    if (!r.started || r.timed_out || r.exit_code != 0) return std::nullopt;
    return std::move(r.out);
  }

  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<InstallerReceipts> make_receipts(std::chrono::milliseconds limit) {
  return std::make_unique<Pkgutil>(limit);
}

}  // namespace platform::macos
