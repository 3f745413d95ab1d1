#pragma once
// The Linux faces, so that the application runs on a Linux desktop.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/admin.h"
#include "platform/platform.h"

namespace platform::linux_os {

// Where this computer's name and model are read from.
struct IdentitySources {
  std::filesystem::path machine_info = "/etc/machine-info";
  std::filesystem::path product_name = "/sys/class/dmi/id/product_name";
  std::filesystem::path devicetree_model = "/sys/firmware/devicetree/base/model";
};

// The name: PRETTY_HOSTNAME of the machine-info file, else the host name. The model: the
// firmware's product name, else the device tree's model, else "unknown".
std::unique_ptr<Identity> make_identity(IdentitySources sources = {});

// `xdg-open TARGET`; revealing asks the file manager over the session bus to show the item
// (org.freedesktop.FileManager1.ShowItems), else opens the item's folder with `xdg-open`.
std::unique_ptr<Opener> make_opener();

// The freedesktop Trash through GIO, one path after another.
std::unique_ptr<Trash> make_trash();

// No installer-receipt database: every question answers none.
std::unique_ptr<InstallerReceipts> make_receipts();

// The administrator step: `pkexec /bin/sh -c LINE`, or `/bin/sh -c LINE` directly when
// `direct` (by default: when this process runs as root). pkexec's status 126 is the
// dismissed dialog, 127 a refused password unless its output names another cause.
std::unique_ptr<AdminStep> make_admin_step(std::optional<bool> direct = std::nullopt);
// Staged bundles need no preparation on Linux.
std::unique_ptr<BundleSanitiser> make_sanitiser();

}  // namespace platform::linux_os
