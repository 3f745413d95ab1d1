#include <string>

#include "platform/linux/faces.h"

namespace platform::linux_os {
namespace {

class NoReceipts final : public InstallerReceipts {
 public:
  std::optional<std::string> file_info(const std::string&) override { return std::nullopt; }
  std::optional<std::string> package_files(const std::string&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<InstallerReceipts> make_receipts() { return std::make_unique<NoReceipts>(); }

}  // namespace platform::linux_os
