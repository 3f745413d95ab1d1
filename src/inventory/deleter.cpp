/*
 * Moves a plug-in's files to the Trash along one of two routes: recorded paths, filtered and then
 * moved exactly as given, or a walk of the plug-in folders that matches bundles by name or
 * identifier. Both routes end in the same batch move, which falls back to single moves and turns
 * each path into a deleted item or an error. Emptied parent folders are handled by a separate call
 * that takes the moved paths, so it belongs after the move. Nothing is remembered between calls,
 * and progress goes to stderr.
 */
#include "inventory/deleter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "core/log_text.h"
#include "inventory/extras.h"
#include "inventory/formats.h"
#include "inventory/plist.h"
#include "inventory/text.h"

namespace inventory::deleter {
namespace {

namespace fs = std::filesystem;

bool exists_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A dangling link counts as present here but as gone in the check above. After a failed batch this
// is the one to ask, or a link still in place would be reported as moved because its target is
// missing.
bool exists_itself(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Throws when the platform has no Trash. The callers return on an empty list before they get here,
// so the throw needs something to move.
platform::Trash& trash_of(const core::App& app) {
  if (!app.platform.trash) throw std::runtime_error("no Trash on this system");
  return *app.platform.trash;
}

// One list call; when it fails, each path on its own. A path gone after the failed list call
// was moved by it.
template <class OnMoved, class OnRefused>
void move_to_trash(const core::App& app, const std::vector<std::string>& paths, const char* batch_failed_line,
                   OnMoved moved, OnRefused refused) {
  // Both callbacks receive an index into `paths`, which lets a caller look up its own parallel
  // list. Each index is reported once and in order, as moved or as refused.
  auto& trash = trash_of(app);
  auto batch = trash.trash(paths);
  if (batch) {
    for (std::size_t i = 0; i < paths.size(); ++i) moved(i);
    return;
  }
  // The caller's line is the format string itself, so it must hold exactly one %s and no other
  // conversion.
  std::fprintf(stderr, batch_failed_line, core::log_text(batch.error()).c_str());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!exists_itself(paths[i])) {
      moved(i);
      continue;
    }
    auto one = trash.trash({paths[i]});
    if (one) {
      moved(i);
    } else {
      refused(i, one.error());
    }
  }
}

// `result` may arrive with errors already gathered; the outcome is added to it, and an empty list
// hands it back unchanged. `paths` is built in the order of `items`, so one index serves both.
DeleteResult trash_items(const core::App& app, const std::vector<core::PluginPath>& items, DeleteResult result = {}) {
  if (items.empty()) return result;
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.path);
  move_to_trash(
      app, paths, "[delete] batch FAILED: %s \u2014 falling back to per-file\n",
      [&](std::size_t i) { result.deleted.push_back({items[i].path, items[i].format}); },
      [&](std::size_t i, const std::string& reason) { result.errors.push_back({items[i].path, reason}); });
  return result;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

struct Found {
  fs::path path;
  std::string label;
};

// Depth counts the folders being listed: the root is 1, and root/a/b/c/d is 5. The entries of that
// last folder are still tested, but none of them is entered.
void search(const fs::path& folder, int depth, const PluginFormat& format, const std::string& name,
            const std::optional<std::string>& id, std::vector<Found>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // The names are collected and the folder closed before any descent, so the recursion holds one
  // directory open at a time.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(dir);
  for (const std::string& entry_name : names) {
    const fs::path child = folder / entry_name;
    struct stat own;
    if (::lstat(child.c_str(), &own) != 0) continue;
    const bool link = S_ISLNK(own.st_mode);
    // The kind that counts is that of a link's target: a link to a bundle is a candidate, and a
    // dangling link is passed over.
    struct stat target = own;
    if (link && ::stat(child.c_str(), &target) != 0) continue;
    const bool is_dir = S_ISDIR(target.st_mode);
    const bool candidate_kind = is_dir || (format.plain_files && S_ISREG(target.st_mode));
    if (candidate_kind && extension_of(child) == format.extension) {
      const bool by_name = ascii_equal_ignoring_case(file_stem_text(child).value_or(""), name);
      bool by_id = false;
      // An identifier beginning with "local:" is not looked for in bundles, which leaves the name
      // as the only match. The property list is read only for candidates that already have the
      // right extension.
      if (id && !text::starts_with(*id, "local:"))
        if (auto plist = PlistDict::read(child / "Contents" / "Info.plist"))
          by_id = plist->non_empty_text("CFBundleIdentifier") == id;
      if (by_name || by_id) {
        std::fprintf(stderr, "[delete] queued %s (%s) \u2014 by %s\n", display_text(child).c_str(), format.label.c_str(),
                     by_name && by_id ? "name+id" : by_name ? "name" : "bundleId");
        found.push_back({child, format.label});
      }
    }
    // Linked folders are not entered, which keeps the walk out of link cycles and out of places
    // beyond the root.
    if (is_dir && !link && depth < 5) search(child, depth + 1, format, name, id, found);
  }
}

}  // namespace

std::vector<core::PluginPath> collect_deletable_paths_bulk(const platform::Layout& layout,
                                                           const std::set<std::string>& selected,
                                                           const core::plugin_paths::PathLists& paths) {
  const auto waves = layout.waves_prefix();
  std::vector<core::PluginPath> out;
  std::set<std::string> taken;
  for (const auto& [id, list] : paths) {
    if (selected.count(id) == 0) continue;
    for (const core::PluginPath& place : list) {
      if (waves && text::starts_with(place.path, *waves)) continue;
      // The path is marked before the sharing test, so one recorded by two selected plug-ins is
      // judged, logged and listed once.
      if (!taken.insert(place.path).second) continue;
      bool shared = false;
      // Only plug-ins outside the selection can hold a path back. If A and B are selected and both
      // record /x, it goes; if an unselected C records /x as well, it stays.
      for (const auto& [other, other_list] : paths) {
        if (selected.count(other) != 0) continue;
        if (std::any_of(other_list.begin(), other_list.end(), [&](const auto& p) { return p.path == place.path; })) {
          shared = true;
          break;
        }
      }
      if (shared) {
        std::fprintf(stderr, "[delete] %s shared, keep\n", place.path.c_str());
        continue;
      }
      out.push_back(place);
    }
  }
  return out;
}

std::vector<core::PluginPath> collect_deletable_paths(const platform::Layout& layout,
                                                      const std::string& bundle_identifier,
                                                      const core::plugin_paths::PathLists& paths) {
  // With a single plug-in selected, a path that any other plug-in records is kept.
  return collect_deletable_paths_bulk(layout, {bundle_identifier}, paths);
}

bool removal_allowed(const platform::Layout& layout, const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  // The tests below compare text only, so dot segments have to be refused first: "/r/../x" begins
  // with "/r/" yet lies outside it.
  for (const std::string& segment : text::split(std::string_view(path).substr(1), '/'))
    if (segment == "." || segment == ".." || segment.empty()) return false;
  // The added slash keeps the match to whole folder names. A root "/r/VST" lets "/r/VST/a"
  // through, but neither "/r/VST" itself nor "/r/VST3/a".
  for (const PluginFormat& format : plugin_formats(layout))
    for (const fs::path& root : format.roots)
      if (text::starts_with(path, root.string() + "/")) return true;
  return scanner::extra_path_allowed(layout, path);
}

DeleteResult trash_known_paths(const core::App& app, const std::vector<core::PluginPath>& items) {
  DeleteResult result;
  std::vector<core::PluginPath> kept;
  for (const core::PluginPath& item : items) {
    // Permission is tested before existence, so a forbidden path is reported as an error even when
    // nothing is there.
    if (!removal_allowed(app.layout(), item.path)) {
      result.errors.push_back({item.path, "not in a plug-in folder: left in place"});
      continue;
    }
    if (!exists_following_links(item.path)) {
      std::fprintf(stderr, "[delete] skipping (no longer on disk): %s\n", item.path.c_str());
      continue;
    }
    kept.push_back(item);
  }
  for (const auto& item : kept)
    std::fprintf(stderr, "[delete] queued %s (%s) \u2014 exact path\n", item.path.c_str(), item.format.c_str());
  // The refusals gathered above travel along and come before any errors of the move.
  return trash_items(app, kept, std::move(result));
}

DeleteResult trash_plugin_files(const core::App& app, const std::string& plugin_name,
                                const std::optional<std::string>& bundle_identifier) {
  std::vector<Found> found;
  for (const PluginFormat& format : removal_formats(app.layout()))
    for (const fs::path& root : format.roots)
      if (exists_following_links(root.string())) search(root, 1, format, plugin_name, bundle_identifier, found);
  // Sorting puts equal paths side by side for the loop below, which keeps the first of each run.
  // Being stable, the sort leaves the label of the format searched first.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  std::vector<core::PluginPath> items;
  for (std::size_t i = 0; i < found.size(); ++i)
    if (i == 0 || found[i].path != found[i - 1].path) items.push_back({found[i].label, display_text(found[i].path)});
  return trash_items(app, items);
}

std::vector<std::string> cleanup_empty_parents(const core::App& app, const std::vector<std::string>& moved) {
  const auto& protected_folders = app.layout().protected_folders;
  auto is_protected = [&](const fs::path& p) {
    return std::find(protected_folders.begin(), protected_folders.end(), display_text(p)) != protected_folders.end();
  };
  std::set<fs::path> candidates;
  for (const std::string& path : moved) {
    fs::path parent = fs::path(path).parent_path();
    // Climbs until a protected folder or the file system's root, neither of which is added. With
    // /p protected, moving /p/V/S/x.vst3 makes /p/V/S and /p/V candidates. The set merges the
    // parents that several moved paths share.
    while (!parent.empty() && !is_protected(parent) && parent.has_relative_path()) {
      candidates.insert(parent);
      parent = parent.parent_path();
    }
  }
  std::vector<std::string> empty;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    DIR* dir = ::opendir(it->c_str());
    // A folder that cannot be listed is not known to be empty, so it is left alone.
    if (dir == nullptr) continue;
    bool has_entry = false;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view n = entry->d_name;
      // Any other entry keeps the folder, hidden files included.
      if (n != "." && n != "..") {
        has_entry = true;
        break;
      }
    }
    ::closedir(dir);
    if (!has_entry) empty.push_back(it->string());
  }
  if (empty.empty()) return {};
  std::fprintf(stderr, "[delete] cleanup empty parents: %zu dirs\n", empty.size());
  std::vector<std::string> trashed;
  // A folder the Trash refuses is dropped without an error; the answer names only those that
  // moved.
  move_to_trash(
      app, empty, "[delete] cleanup empty parents trash failed: %s\n",
      [&](std::size_t i) { trashed.push_back(display_text(empty[i])); }, [](std::size_t, const std::string&) {});
  return trashed;
}

}  // namespace inventory::deleter
