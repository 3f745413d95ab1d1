#pragma once
// Where things live on disk. Every root is a plain value so that tests point them at
// folders of their own.

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace platform {

struct Layout {
  // The application data folder (the per-user data folder joined with the identifier);
  // none when the system reports no per-user data folder.
  std::optional<std::filesystem::path> app_data;
  // The system temporary folder.
  std::filesystem::path temp_dir = "/tmp";
  // The user's home folder (HOME), when known.
  std::optional<std::filesystem::path> home;

  // The application data folder, or "unknown path".
  core::Result<std::filesystem::path> app_data_dir() const {
    if (!app_data) return core::err("unknown path");
    return *app_data;
  }
};

inline constexpr const char* kAppIdentifier = "com.Varnoth.desktop";

// macOS: ~/Library/Application Support/<identifier>; TMPDIR else /tmp.
Layout macos_layout();
// Linux: $XDG_DATA_HOME (else ~/.local/share) joined with the identifier; TMPDIR else /tmp.
Layout linux_layout();

}  // namespace platform
