#include "platform/layout.h"

#include <cstdlib>

namespace platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

Layout common() {
  Layout layout;
  layout.temp_dir = env_path("TMPDIR").value_or("/tmp");
  layout.home = env_path("HOME");
  return layout;
}

}  // namespace

Layout macos_layout() {
  Layout layout = common();
  if (layout.home) layout.app_data = *layout.home / "Library" / "Application Support" / kAppIdentifier;
  return layout;
}

Layout linux_layout() {
  Layout layout = common();
  if (auto xdg = env_path("XDG_DATA_HOME")) {
    layout.app_data = *xdg / kAppIdentifier;
  } else if (layout.home) {
    layout.app_data = *layout.home / ".local" / "share" / kAppIdentifier;
  }
  return layout;
}

}  // namespace platform
