#pragma once
// The recorded plug-in paths: for each bundle identifier the places on disk where the
// plug-in's files lie, and the identifiers whose installer receipts were examined.
// Kept in "plugin_paths.json" in the application data folder.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"
#include "core/store_file.h"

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

// The application data folder joined with "plugin_paths.json", or the shell's text.
Result<std::filesystem::path> paths_file(const App& app);

// This store's writer turn, for a load-change-save sequence of a caller.
store::Turn take_turn();

// The record, or the empty record whatever went wrong. Takes no turn.
PluginPaths load(const App& app);
// The load of a load-change-save sequence that holds the turn: a missing or damaged file
// gives the empty record, a file that cannot be read (or no application data folder) fails
// with the system's (or shell's) text so that the sequence does not replace it.
Result<PluginPaths> load(const App& app, store::Turn& held);

// Replaces the file with exactly `record`.
Status save(const App& app, const PluginPaths& record);
Status save(const App& app, const PluginPaths& record, store::Turn& held);

// Merges a scan's result into the record on disk, within one turn: drops each removed
// identifier from `paths` and `pkg_checked`, then puts each new list in place of the one
// recorded for its identifier, then adds the newly examined identifiers; and saves.
Status apply_scan_result(const App& app, PathLists new_lists, const std::vector<std::string>& removed,
                         std::set<std::string> newly_checked);
Status apply_scan_result(const App& app, PathLists new_lists, const std::vector<std::string>& removed,
                         std::set<std::string> newly_checked, store::Turn& held);

// Drops the identifiers' entries from `paths` (their membership of `pkg_checked` stays), within
// one turn, and saves.
Status remove_paths(const App& app, const std::vector<std::string>& identifiers);
Status remove_paths(const App& app, const std::vector<std::string>& identifiers, store::Turn& held);

// The places recorded for `bundle_identifier` (exact text), or none.
std::vector<PluginPath> paths_of(const PluginPaths& record, const std::string& bundle_identifier);

// Command: the places recorded for the identifier, an empty list when there are none.
std::vector<PluginPath> get_plugin_paths(const App& app, std::string bundleIdentifier);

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
