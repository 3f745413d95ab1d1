/*
 * Builds a Platform from either the macOS or the Linux parts, and picks the one for the system the
 * program is compiled for. Neither builder is limited to its own system. native_platform finds the
 * layout first, passes on its error, and otherwise moves it into the matching builder.
 */
#include "platform/platform.h"

#include "platform/linux/credentials.h"
#include "platform/linux/faces.h"
#include "platform/macos/credentials.h"
#include "platform/macos/faces.h"

namespace platform {

Platform macos_platform(Layout layout) {
  // Built anywhere but on macOS, this face keeps a null credentials pointer.
  Platform face{"darwin", std::move(layout), macos::make_identity(), macos::make_opener()};
#ifdef __APPLE__
  face.credentials = macos::make_credentials();  // the Keychain; there is none elsewhere
#endif
  face.trash = macos::make_trash();
  face.receipts = macos::make_receipts();
  face.admin = macos::make_admin_step();
  face.sanitiser = macos::make_sanitiser();
  return face;
}

Platform linux_platform(Layout layout) {
  // Taken out before the next statement moves layout away; an unset app_data gives an empty
  // folder.
  std::string folder = layout.app_data ? layout.app_data->string() : "";
  Platform face{"linux", std::move(layout), linux_os::make_identity(), linux_os::make_opener(),
                linux_os::make_credentials(linux_os::kTokenAccount, std::move(folder))};
  face.trash = linux_os::make_trash();
  face.receipts = linux_os::make_receipts();
  face.admin = linux_os::make_admin_step();
  face.sanitiser = linux_os::make_sanitiser();
  return face;
}

core::Result<Platform> native_platform() {
#ifdef __APPLE__
  auto layout = macos_layout();
  if (!layout.ok()) return std::move(layout).take_error();
  return macos_platform(std::move(layout).value());
#else
  auto layout = linux_layout();
  if (!layout.ok()) return std::move(layout).take_error();
  return linux_platform(std::move(layout).value());
#endif
}

}  // namespace platform
