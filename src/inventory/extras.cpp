/*
 * Asks the installer receipts which package a bundle came from and picks out of that package's
 * listing the files that lie where an extra may lie. Listed lines become absolute paths, then pass
 * the path rule, a check on disk, the ownership test for folders and the removal of repeats. A
 * failed receipts query gives an empty answer. The path rule is public because the deleter applies
 * it too before it moves anything.
 */
#include "inventory/extras.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "inventory/formats.h"
#include "inventory/text.h"
#include "platform/utf8.h"

namespace inventory::scanner {
namespace {

namespace fs = std::filesystem;

// The text is made valid UTF-8 here just as `owned_entirely` does with names from disk, so the two
// sides can be compared.
std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines = text::split(platform::lossy_utf8(output), '\n');
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

bool is_protected(const platform::Layout& layout, const std::string& path) {
  return std::find(layout.protected_folders.begin(), layout.protected_folders.end(), path) !=
         layout.protected_folders.end();
}

// True when every entry beneath the folder (links not followed) is in the package's listing.
bool owned_entirely(const std::string& folder, const std::set<std::string>& listed) {
  // A folder that cannot be opened counts as not owned, so it is never taken whole; an empty one
  // counts as owned.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool owned = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = folder + "/" + name;
    if (listed.count(platform::lossy_utf8(child)) == 0) {
      owned = false;
      break;
    }
    struct stat st;
    if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !owned_entirely(child, listed)) {
      owned = false;
      break;
    }
  }
  ::closedir(dir);
  return owned;
}

}  // namespace

// Exclusions win over prefixes, and both are plain text prefixes. A protected folder is refused
// only as an exact path, so entries beneath it can still pass.
bool extra_path_allowed(const platform::Layout& layout, const std::string& path) {
  for (const std::string& excluded : layout.extra_excluded)
    if (text::starts_with(path, excluded)) return false;
  if (is_protected(layout, path)) return false;
  return std::any_of(layout.extra_prefixes.begin(), layout.extra_prefixes.end(),
                     [&](const std::string& prefix) { return text::starts_with(path, prefix); });
}

std::vector<core::PluginPath> find_pkg_extras_async(const core::App& app, const fs::path& bundle) {
  const platform::Layout& layout = app.layout();
  platform::InstallerReceipts* receipts = app.platform.receipts.get();
  if (receipts == nullptr) return {};
  auto info = receipts->file_info(display_text(bundle));
  if (!info) return {};
  std::string package;
  // The first such line decides: "pkgid: a.b" loses its six leading characters and is trimmed to
  // "a.b".
  for (const std::string& line : lines_of(*info))
    if (text::starts_with(line, "pkgid:")) {
      package = text::trim(std::string_view(line).substr(6));
      break;
    }
  if (package.empty()) return {};
  auto files = receipts->package_files(package);
  if (!files) return {};

  // The listing is relative to the system's root.
  std::vector<std::string> listed;
  for (const std::string& line : lines_of(*files)) {
    std::string path = text::trim(line);
    if (path.empty()) continue;
    if (path.front() != '/') path = layout.system_path(path).string();
    listed.push_back(std::move(path));
  }
  // The set serves the look-ups of the ownership test, while the vector keeps the order of the
  // receipts for the result.
  const std::set<std::string> listed_set(listed.begin(), listed.end());

  std::vector<core::PluginPath> extras;
  std::set<std::string> met;
  std::vector<std::string> taken_folders;
  for (const std::string& path : listed) {
    if (!extra_path_allowed(layout, path)) continue;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    // A folder that also holds what the package did not install is shared: its own files
    // are taken one by one instead.
    if (S_ISDIR(st.st_mode) && !owned_entirely(path, listed_set)) continue;
    if (!met.insert(path).second) continue;
    // A folder taken earlier already brings its contents along: once /a/b is taken, a later /a/b/c
    // is dropped.
    if (std::any_of(taken_folders.begin(), taken_folders.end(),
                    [&](const std::string& folder) { return text::starts_with(path, folder + "/"); }))
      continue;
    if (S_ISDIR(st.st_mode)) taken_folders.push_back(path);
    extras.push_back({kExtraLabel, path});
  }
  return extras;
}

}  // namespace inventory::scanner
