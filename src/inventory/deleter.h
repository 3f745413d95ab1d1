#pragma once
// Removing a plug-in's files from this computer: choosing which recorded paths may go, finding
// bundles by name when nothing is recorded, moving them to the Trash, and moving the folders
// the removal left empty there too. Nothing is deleted outright.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/plugin_paths.h"
#include "core/record.h"

namespace inventory::deleter {

struct DeletedItem {
  std::string path;
  std::string format;
};

struct DeleteError {
  std::string path;
  std::string reason;
};

struct DeleteResult {
  std::vector<DeletedItem> deleted;
  std::vector<DeleteError> errors;
};

// The recorded paths of the selected plug-ins that may be moved: never under the Waves
// folder, never one that a plug-in staying on the computer records too; each path once.
std::vector<core::PluginPath> collect_deletable_paths_bulk(const platform::Layout& layout,
                                                           const std::set<std::string>& selected,
                                                           const core::plugin_paths::PathLists& paths);
std::vector<core::PluginPath> collect_deletable_paths(const platform::Layout& layout,
                                                      const std::string& bundle_identifier,
                                                      const core::plugin_paths::PathLists& paths);

// Whether removal may move a path: below a plug-in root of the layout, or a path an installer
// extra may have; never one with "." or ".." segments.
bool removal_allowed(const platform::Layout& layout, const std::string& path);

// Moves exactly the given paths: those gone from disk are skipped, those removal may not move
// are listed as errors and left alone.
DeleteResult trash_known_paths(const core::App& app, const std::vector<core::PluginPath>& items);

// Searches the plug-in folders (five levels deep) for bundles named like the plug-in (ASCII
// case ignored) or carrying its bundle identifier, and moves what it finds.
DeleteResult trash_plugin_files(const core::App& app, const std::string& plugin_name,
                                const std::optional<std::string>& bundle_identifier);

// Moves the folders above the moved paths that are now empty, up to the nearest protected
// folder; answers the folders moved.
std::vector<std::string> cleanup_empty_parents(const core::App& app, const std::vector<std::string>& moved);

}  // namespace inventory::deleter

template <>
struct core::Record<inventory::deleter::DeletedItem> {
  using R = inventory::deleter::DeletedItem;
  static constexpr const char* name = "DeletedItem";
  static constexpr auto fields = std::make_tuple(required("path", &R::path), required("format", &R::format));
};

template <>
struct core::Record<inventory::deleter::DeleteError> {
  using R = inventory::deleter::DeleteError;
  static constexpr const char* name = "DeleteError";
  static constexpr auto fields = std::make_tuple(required("path", &R::path), required("reason", &R::reason));
};
