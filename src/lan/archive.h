#pragma once
// The transfer archive: the bundles recorded for one plug-in, each under the folder of its
// format label, and the installer-provided files under "Extra", in one gzip-compressed GNU
// tar stream written straight to disk.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/plugin_paths.h"
#include "platform/layout.h"

namespace lan::archive {

// Writes the archive to `archive_path` and answers its size in bytes (0 when the finished
// file's size cannot be read). A bundle is taken below any system root of its format, an
// installer-provided file below the layout's extra folders; entry names are relative to
// those, so the layout's prefix never shows. A failed build removes what it had written; so
// does a build that `stop` stops (between two blocks of 64 KiB).
core::Result<std::uint64_t> build_plugin_archive(const std::filesystem::path& archive_path,
                                                 const std::vector<core::PluginPath>& records,
                                                 const std::string& bundle_identifier, const platform::Layout& layout,
                                                 std::stop_token stop = {});

// A value of the entries an archive of these records holds: their names and what the file
// system reports of each (type, permissions, owner, size, inode, change and modification
// times). While it stays the same, an archive built earlier holds the same files. Reads
// metadata only and logs nothing.
std::uint64_t signature(const std::vector<core::PluginPath>& records, const std::string& bundle_identifier,
                        const platform::Layout& layout);

}  // namespace lan::archive
