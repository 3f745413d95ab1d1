#include "platform/platform.h"

#include "platform/linux/faces.h"
#include "platform/macos/faces.h"

namespace platform {

Platform macos_platform(Layout layout) {
  return {"darwin", std::move(layout), macos::make_identity(), macos::make_opener()};
}

Platform linux_platform(Layout layout) {
  return {"linux", std::move(layout), linux_os::make_identity(), linux_os::make_opener()};
}

Platform native_platform() {
#ifdef __APPLE__
  return macos_platform(macos_layout());
#else
  return linux_platform(linux_layout());
#endif
}

}  // namespace platform
