#pragma once
// The transfer archive: the bundles recorded for one plug-in, each under the folder of its
// format label, and the installer-provided files under "Extra", in one gzip-compressed GNU
// tar stream written straight to disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/plugin_paths.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace lan::archive {

// Where the building side takes bundles from.
struct Roots {
  // Every system folder lies under this prefix; entry names below "Extra" are relative to it.
  std::filesystem::path prefix = "/";
  // Format label and its system roots: a bundle below any of them is archived.
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> formats;
  // Installer-provided files are archived only below these folders.
  std::vector<std::filesystem::path> extra_scopes;
};

// The system roots of the platform's face, below VARNOTH_LAYOUT_ROOT when it names an
// absolute folder.
Roots roots_of(const platform::Platform& platform);

// Writes the archive to `archive_path` and answers its size in bytes (0 when the finished
// file's size cannot be read). A failed build removes what it had written.
core::Result<std::uint64_t> build_plugin_archive(const std::filesystem::path& archive_path,
                                                 const std::vector<core::PluginPath>& records,
                                                 const std::string& bundle_identifier, const Roots& roots);

}  // namespace lan::archive
