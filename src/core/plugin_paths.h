#pragma once
// The recorded plug-in paths: for each bundle identifier the places on disk where the
// plug-in's files lie, and the identifiers whose installer receipts were examined.
// Kept in "plugin_paths.json" in the application data folder.

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.h"

namespace core::plugin_paths {

// One place on disk where a plug-in's files were found.
struct PluginPath {
  std::string format;  // a format label, "Extra" or "Waves"
  std::string path;    // absolute

  bool operator==(const PluginPath&) const = default;
};

using PathLists = std::map<std::string, std::vector<PluginPath>>;

struct PluginPaths {
  PathLists paths;                    // bundle identifier -> places, in the order given
  std::set<std::string> pkg_checked;  // identifiers whose installer receipts were examined

  bool operator==(const PluginPaths&) const = default;
};

}  // namespace core::plugin_paths

namespace core {
using plugin_paths::PluginPath;
using plugin_paths::PluginPaths;
}  // namespace core

template <>
struct core::Record<core::PluginPath> {
  static constexpr const char* name = "PluginPath";
  static constexpr auto fields = std::make_tuple(required("format", &core::PluginPath::format),
                                                 required("path", &core::PluginPath::path));
};

template <>
struct core::Record<core::PluginPaths> {
  static constexpr const char* name = "PluginPaths";
  static constexpr std::size_t min_array = 1;
  static constexpr auto fields = std::make_tuple(required("paths", &core::PluginPaths::paths),
                                                 optional("pkg_checked", &core::PluginPaths::pkg_checked));
};
