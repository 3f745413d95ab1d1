/*
 * Turns an extracted staging folder into a shell script that root runs to put its plug-ins in
 * place. The folder is walked into install items, each with a record of its files; the items are
 * packed into one tar stream, and a plan of commands and undo commands unpacks and swaps them in.
 * Sanitising changes bundles, so their records have to be taken again after it and before the
 * stream is written. Stream and plan name an item by its position, so the list must keep its order
 * between them. The script finally runs by its digest.
 */
#include "lan/staging.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "lan/checked_copy.h"
#include "lan/step_names.h"
#include "platform/digest.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace lan::staging {
namespace {

// Below Library, these folders start programs or hold system settings and keys.
constexpr std::string_view kProtectedLibraryFolders[] = {
    "LaunchDaemons", "LaunchAgents", "PrivilegedHelperTools", "StartupItems",
    "Security",      "Extensions",   "Preferences",           "Keychains"};

// Takes the text after the last dot: A.1.vst3 gives vst3, and a name without a dot or ending in
// one gives nothing. Unlike the standard library's extension, a bare .vst3 gives vst3 too.
std::string extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The case has to match as well, and a name without an extension fits no list.
bool has_extension(const fs::path& path, const std::vector<std::string>& extensions) {
  std::string ext = extension_of(path);
  if (ext.empty() || !platform::is_valid_utf8(ext)) return false;
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// The entries of a folder in listing order; unreadable entries are left out.
core::Result<std::vector<fs::directory_entry>> list(const fs::path& folder) {
  std::error_code ec;
  // The error_code form turns a missing or unreadable folder into an error result instead of an
  // exception.
  fs::directory_iterator it(folder, ec);
  if (ec) return core::err(ec.message());
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::err(ec.message());
    entries.push_back(*it);
  }
  return entries;
}

// Does not follow links: a link is neither a folder nor a regular file here, so the walks pass it
// by and cannot be led out of the staging folder or into a loop.
fs::file_type kind(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type();
}

// Works on the text alone. For base /s/VST3, /s/VST3/V/A.vst3 gives V and A.vst3; a path outside
// the base begins with two dots, which callers test for before they build a destination.
std::vector<std::string> components_below(const fs::path& base, const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_relative(base)) parts.push_back(part.string());
  return parts;
}

std::int64_t nanoseconds(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Keeps the nine permission bits only, so set-user-ID, set-group-ID and sticky bits are not
// carried on. A folder's size is put at 0, as it says nothing about its contents. The digest is
// left for the caller to fill.
StagedEntry entry_from(std::string path, const struct stat& st) {
  StagedEntry entry;
  entry.path = std::move(path);
  entry.folder = S_ISDIR(st.st_mode);
  entry.mode = st.st_mode & 0777;
  entry.size = entry.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.modified_ns = nanoseconds(st.st_mtim);
  entry.changed_ns = nanoseconds(st.st_ctim);
  return entry;
}

// Leaves out path and digest. The change time is compared too because setting a file's
// modification time back still moves it.
bool same_state(const StagedEntry& a, const StagedEntry& b) {
  return a.folder == b.folder && a.mode == b.mode && a.size == b.size && a.device == b.device && a.inode == b.inode &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

// The empty path stands for the item itself. Joining it would add a trailing slash, and lstat
// fails on a regular file named that way.
fs::path below(const fs::path& item, const std::string& path) { return path.empty() ? item : item / path; }

checked_copy::FileRecord file_record(const StagedEntry& entry) { return {entry.device, entry.inode, entry.size}; }

std::string refused(const fs::path& path) {
  return fmt::format("staged entry is neither a file nor a folder: {}", platform::lossy_utf8(path.string()));
}

std::string step_named(const fs::path& path) {
  return fmt::format("staged entry is named like the installation's own temporary copies: {}",
                     platform::lossy_utf8(path.string()));
}

// Appends the entry at `path` below `item` and, for a folder, everything in it.
core::Status record(const fs::path& item, const std::string& path, std::vector<StagedEntry>& out) {
  const fs::path full = below(item, path);
  // Checked at each level, since a staged file with such a name could be taken for one of the
  // installation's own copies beside a destination.
  if (step_names::is_step_name(full.filename().string())) return core::err(step_named(full));
  struct stat st {};
  // lstat sees a link as a link, so one link, FIFO or device anywhere in an item refuses the whole
  // item.
  if (::lstat(full.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return core::err(refused(full));
  // The parent goes in before its contents: the first entry is the item itself, which plan_install
  // reads to tell a folder from a file, and the stream names a folder before what it holds.
  out.push_back(entry_from(path, st));
  if (!S_ISDIR(st.st_mode)) {
    // Read against the device, inode and size just recorded, so that the digest belongs to the
    // file that lstat saw.
    auto sum = checked_copy::read_recorded(full, file_record(out.back()));
    if (!sum) return std::move(sum).take_error();
    out.back().sha256 = std::move(*sum);
    return {};
  }
  auto entries = list(full);
  if (!entries) return core::err(fmt::format("walk plugins: {}", entries.error()));
  for (const auto& entry : *entries) {
    const std::string name = entry.path().filename().string();
    // Paths are joined without a leading slash: below the item come Contents, then
    // Contents/Info.plist.
    if (auto recorded = record(item, path.empty() ? name : path + "/" + name, out); !recorded) return recorded;
  }
  return {};
}

// Cleared first, so that recording an item again replaces its entries rather than doubling them.
core::Status record_item(InstallItem& item) {
  item.entries.clear();
  return record(item.source, "", item.entries);
}

// The macOS face's `varnoth_read` (the system's dd has no flags for it): the file opened
// without following a link and without waiting, refused unless regular, at most the given
// bytes copied to standard output.
constexpr const char* kMacReader =
    "use Fcntl qw(O_RDONLY O_NONBLOCK O_NOFOLLOW); my ($p, $left) = @ARGV; "
    "sysopen(my $in, $p, O_RDONLY|O_NONBLOCK|O_NOFOLLOW) or die qq{read $p: $!$/}; "
    "-f $in or die qq{read $p: not a regular file$/}; "
    "while ($left > 0) { my $n = sysread($in, my $buf, $left < 1048576 ? $left : 1048576); "
    "defined $n or die qq{read $p: $!$/}; last if $n == 0; "
    "for (my $o = 0; $o < $n;) { my $w = syswrite(STDOUT, $buf, $n - $o, $o); defined $w or die qq{write: $!$/}; "
    "$o += $w; } $left -= $n; }";

// What sanitising may change: the bundles it prepares and everything in them.
bool touched_by(const fs::path& source, const std::vector<fs::path>& prepared) {
  // A path counts as within itself, as the relative path is then a single dot.
  auto within = [](const fs::path& inner, const fs::path& outer) {
    auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
  };
  // Both directions matter: an extra folder may hold a prepared bundle, and an item may lie inside
  // one.
  for (const auto& bundle : prepared)
    if (within(source, bundle) || within(bundle, source)) return true;
  return false;
}

// One lock for the whole process, made at first use, which lets run_admin_install run one
// administrator step at a time.
std::mutex& admin_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

// The paths below root carry no leading slash, because joining an absolute path would throw root
// away. The labels double as the names of the staging folders. No loose-file extensions are set,
// so these formats are picked up as folders; vst bundles are installed but not sanitised.
InstallRules macos_rules(const fs::path& root) {
  InstallRules rules;
  rules.face = InstallRules::Face::MacOS;
  rules.root = root;
  rules.roots = {{"VST3", root / "Library/Audio/Plug-Ins/VST3"},
                 {"Components", root / "Library/Audio/Plug-Ins/Components"},
                 {"VST", root / "Library/Audio/Plug-Ins/VST"},
                 {"CLAP", root / "Library/Audio/Plug-Ins/CLAP"},
                 {"AAX", root / "Library/Application Support/Avid/Audio/Plug-Ins"}};
  rules.bundle_extensions = {"vst3", "component", "vst", "clap", "aaxplugin"};
  rules.sanitise_extensions = {"component", "aaxplugin", "vst3", "clap"};
  rules.extras = true;
  return rules;
}

// A vst3 is a folder here, while clap and so are single files. With no extensions to sanitise,
// collect_staging_bundles finds nothing and record_prepared records nothing again.
InstallRules linux_rules(const fs::path& root) {
  InstallRules rules;
  rules.face = InstallRules::Face::Linux;
  rules.root = root;
  rules.roots = {{"VST3", root / "usr/local/lib/vst3"},
                 {"CLAP", root / "usr/local/lib/clap"},
                 {"VST", root / "usr/local/lib/vst"}};
  rules.bundle_extensions = {"vst3"};
  rules.file_extensions = {"clap", "so"};
  return rules;
}

// Any name other than darwin gets the Linux rules.
InstallRules rules_for(std::string_view face_name, const fs::path& root) {
  return face_name == "darwin" ? macos_rules(root) : linux_rules(root);
}

std::optional<fs::path> format_root(const InstallRules& rules, std::string_view label) {
  for (const auto& [name, root] : rules.roots)
    if (name == label) return root;
  return std::nullopt;
}

core::Result<std::vector<std::string>> list_formats_in_staging(const InstallRules& rules, const fs::path& extract) {
  auto entries = list(extract);
  if (!entries) return core::err(fmt::format("read staging: {}", entries.error()));
  std::vector<std::string> formats;
  for (const auto& entry : *entries) {
    if (kind(entry) != fs::file_type::directory) continue;
    // A name that is not valid UTF-8 gets replacement characters and so matches no label.
    std::string name = platform::lossy_utf8(entry.path().filename().string());
    // Folders with other names are left out without an error.
    if (format_root(rules, name) || (rules.extras && name == "Extra")) formats.push_back(name);
  }
  return formats;
}

// A folder that cannot be listed is passed over, unlike in walk_plugin_entries. A matching bundle
// is not entered, so one nested inside it is covered by the outer one. Sanitising and
// record_prepared both use this walk and so agree on which bundles count.
void collect_staging_bundles(const InstallRules& rules, const fs::path& folder, std::vector<fs::path>& out) {
  auto entries = list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (kind(entry) != fs::file_type::directory) continue;
    if (has_extension(entry.path(), rules.sanitise_extensions)) out.push_back(entry.path());
    else collect_staging_bundles(rules, entry.path(), out);
  }
}

void sanitize_staging_bundles(const InstallRules& rules, platform::BundleSanitiser& sanitiser,
                              const platform::Tools& tools, const fs::path& extract) {
  std::vector<fs::path> bundles;
  // The list is complete before the first bundle is sanitised, so changes inside the bundles
  // cannot disturb the walk.
  collect_staging_bundles(rules, extract, bundles);
  for (const auto& bundle : bundles) sanitiser.sanitise(tools, bundle);
}

// A bundle is taken whole; other folders are searched, so VST3/Vendor/A.vst3 is found below its
// vendor folder. A folder that cannot be listed ends the walk with an error, as a part of the
// plug-in would otherwise be left out unnoticed. The loose-file test applies to regular files
// alone.
core::Status walk_plugin_entries(const InstallRules& rules, const fs::path& folder, std::vector<fs::path>& out) {
  auto entries = list(folder);
  if (!entries) return core::err(entries.error());
  for (const auto& entry : *entries) {
    auto type = kind(entry);
    if (type == fs::file_type::directory) {
      if (has_extension(entry.path(), rules.bundle_extensions)) {
        out.push_back(entry.path());
      } else if (auto walked = walk_plugin_entries(rules, entry.path(), out); !walked) {
        return walked;
      }
    } else if (type == fs::file_type::regular && has_extension(entry.path(), rules.file_extensions)) {
      out.push_back(entry.path());
    }
  }
  return {};
}

// Splits the extras into the items to merge. A folder with a file directly in it, or with no
// subfolder, is one item; one that holds only folders is searched through those.
// Library/Audio/Presets/a.txt gives the folder Presets: Library holds only Audio, and Presets then
// holds a file. Library/Presets/a.txt gives a.txt itself, because Presets is listed as a subfolder
// and its files are taken singly.
core::Status walk_extras(const fs::path& folder, std::vector<fs::path>& out) {
  auto entries = list(folder);
  if (!entries) return core::err(entries.error());
  for (const auto& entry : *entries) {
    auto type = kind(entry);
    if (type == fs::file_type::regular) {
      out.push_back(entry.path());
    } else if (type == fs::file_type::directory) {
      auto inner = list(entry.path());
      if (!inner) return core::err(inner.error());
      bool any_file = false, any_folder = false;
      for (const auto& e : *inner) {
        auto t = kind(e);
        any_file |= t == fs::file_type::regular;
        any_folder |= t == fs::file_type::directory;
      }
      // An empty folder is an item too, and so is one holding only links, which recording then
      // refuses.
      if (any_file || !any_folder) {
        out.push_back(entry.path());
        continue;
      }
      for (const auto& sub : *inner) {
        if (kind(sub) != fs::file_type::directory) continue;
        if (auto walked = walk_extras(sub.path(), out); !walked) return walked;
      }
    }
  }
  return {};
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the text, adds an escaped quote and opens it again. The name it's becomes 'it'\''s', and an
// empty text becomes ''.
std::string shell_escape(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  return quoted;
}

// Library needs a name below it and Users/Shared needs one too, so neither folder can itself be an
// item. Library/Foo passes, Library/LaunchAgents/x and Library/launchagents/x do not: the second
// part ignores ASCII case, as macOS volumes usually do.
bool extra_destination_allowed(const std::vector<std::string>& parts) {
  if (parts.size() >= 2 && parts[0] == "Library") {
    for (auto denied : kProtectedLibraryFolders)
      if (platform::equal_ascii_folded(parts[1], denied)) return false;
    return true;
  }
  return parts.size() >= 3 && parts[0] == "Users" && parts[1] == "Shared";
}

core::Result<std::vector<InstallItem>> collect_install_items(const InstallRules& rules, const fs::path& extract,
                                                             const std::vector<std::string>& formats) {
  std::vector<InstallItem> items;
  for (const auto& label : formats) {
    const fs::path source_root = extract / label;
    if (label == "Extra" && rules.extras) {
      std::vector<fs::path> found;
      if (auto walked = walk_extras(source_root, found); !walked)
        return core::err(fmt::format("walk extras: {}", walked.error()));
      for (const auto& item : found) {
        auto parts = components_below(source_root, item);
        if (parts.empty() || parts[0] == "..") return core::err("strip prefix Extra: prefix not found");
        // Left out without an error, so the rest of the plug-in is still installed.
        if (!extra_destination_allowed(parts)) continue;
        // Recording checks names from the item downwards; this also covers the folders above it,
        // which become part of the destination.
        if (std::any_of(parts.begin(), parts.end(), step_names::is_step_name)) return core::err(step_named(item));
        fs::path destination = rules.root;
        for (const auto& part : parts) destination /= part;
        items.push_back({label, item, destination, {}});
      }
      continue;
    }
    auto root = format_root(rules, label);
    // An unknown label, or Extra under rules without extras, is skipped.
    if (!root) continue;
    std::vector<fs::path> bundles;
    if (auto walked = walk_plugin_entries(rules, source_root, bundles); !walked)
      return core::err(fmt::format("walk plugins: {}", walked.error()));
    for (const auto& bundle : bundles) {
      auto parts = components_below(source_root, bundle);
      if (parts.empty() || parts[0] == "..") return core::err("strip prefix: prefix not found");
      if (std::any_of(parts.begin(), parts.end(), step_names::is_step_name)) return core::err(step_named(bundle));
      // Folders between the label and the bundle are kept: VST3/Vendor/A.vst3 goes to
      // Vendor/A.vst3 below the format's root.
      fs::path destination = *root;
      for (const auto& part : parts) destination /= part;
      items.push_back({label, bundle, destination, {}});
    }
  }
  // One entry that cannot be recorded fails the whole list, so no partly recorded item gets into a
  // stream.
  if (auto recorded = record_entries(items); !recorded) return std::move(recorded).take_error();
  return items;
}

core::Status record_entries(std::vector<InstallItem>& items) {
  for (auto& item : items)
    if (auto recorded = record_item(item); !recorded) return recorded;
  return {};
}

// Compares file state without reading contents again. A missing entry fails its lstat, and a file
// added or removed later shows in the modification time of its folder.
core::Status unchanged_since_recorded(const std::vector<InstallItem>& items) {
  for (const auto& item : items) {
    for (const auto& entry : item.entries) {
      const fs::path full = below(item.source, entry.path);
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0 || !same_state(entry_from(entry.path, st), entry))
        return core::err(fmt::format("the staged files changed while they were checked: {}",
                                     platform::lossy_utf8(full.string())));
    }
  }
  return {};
}

core::Status record_prepared(const InstallRules& rules, const fs::path& extract, std::vector<InstallItem>& items) {
  std::vector<fs::path> prepared;
  collect_staging_bundles(rules, extract, prepared);
  for (auto& item : items) {
    // Items that sanitising could not have reached keep their first record, so a change in one of
    // them still counts as a change.
    if (!touched_by(item.source, prepared)) continue;
    if (auto recorded = record_item(item); !recorded) return recorded;
  }
  return {};
}

// Takes write permission from group and others and adds nothing: 0777 becomes 0755, 0664 becomes
// 0644, 0600 stays.
mode_t installed_mode(const StagedEntry& entry) { return entry.mode & 0755; }

// Lies beside the first bundle's destination, or beside the first extra when there is no bundle.
// The list must not be empty.
fs::path stream_folder(const std::vector<InstallItem>& items) {
  auto first = std::find_if(items.begin(), items.end(), [](const InstallItem& item) { return !item.is_extra(); });
  return step_names::beside((first != items.end() ? *first : items.front()).destination, "stream");
}

// Rounds each file up to whole blocks and counts one block for a folder: 4097 bytes give 8192, 1
// byte gives 4096, an empty file gives 0.
std::uint64_t installed_bytes(const InstallItem& item) {
  constexpr std::uint64_t block = 4096;
  std::uint64_t total = 0;
  for (const auto& entry : item.entries) total += entry.folder ? block : (entry.size + block - 1) / block * block;
  return total;
}

InstallPlan plan_install(const InstallRules& rules, const std::vector<InstallItem>& items, const InstallStream& stream) {
  const bool mac = rules.face == InstallRules::Face::MacOS;
  auto q = [](const fs::path& p) { return shell_escape(p.string()); };
  // Whether a path names anything, a dangling link included.
  auto present = [&](const fs::path& p) { return fmt::format("{{ [ -e {0} ] || [ -L {0} ]; }}", q(p)); };
  const std::string rm = mac ? "rm -rf" : "rm -rf --";
  const std::string mv = mac ? "/bin/mv" : "mv -T --";

  InstallPlan plan;
  plan.face = rules.face;
  // Has to come before stream_folder, which needs at least one item.
  if (items.empty()) return plan;
  // The checked stream is copied into a folder only root can write, checked there as a whole
  // and unpacked there, each item to a folder or file named by its place in the list.
  const fs::path work = stream_folder(items);
  const fs::path copy = work / "stream.tar";
  std::vector<std::string> stages, places, extras, swaps, drops, quarantine, rollbacks, cleanups;
  std::string flags;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const InstallItem& item = items[i];
    plan.install_paths.push_back(platform::lossy_utf8(item.destination.string()));
    const fs::path& dest = item.destination;
    const fs::path parent = dest.parent_path();
    // The stream names its members by the same position, so item 2 unpacks to 2 in the work
    // folder.
    const fs::path unpacked = work / std::to_string(i);
    stages.push_back(fmt::format("mkdir -p {}{}", mac ? "" : "-- ", q(parent)));
    if (item.is_extra()) {
      // Merged into its folder from the checked copy.
      const bool folder = !item.entries.empty() && item.entries.front().folder;
      // The trailing dot copies the folder's contents into a destination that already exists,
      // where the bare name would put a folder called by its number inside it. Extras get no swap
      // and no undo command: what has been merged stays when a later command fails.
      extras.push_back(
          fmt::format("varnoth_bounded /bin/cp -X -R {} {}", folder ? q(unpacked / ".") : q(unpacked), q(dest)));
      continue;
    }
    const fs::path fresh = step_names::beside(dest, "new"), old = step_names::beside(dest, "old");
    // Set once this step has moved the installed bundle aside, and once the new one is in
    // place: a later failure puts back only what this step moved.
    const std::string aside = fmt::format("varnoth_aside_{}", i), swapped = fmt::format("varnoth_swapped_{}", i);
    flags += fmt::format("{}{}=false {}=false", flags.empty() ? "" : " ", aside, swapped);
    // An earlier update cut off between its two renames left only the two hidden copies: the
    // old one goes back in place first, so that an old copy is removed only beside the
    // installed bundle.
    stages.back() += fmt::format(" && if ! {} && {} && {}; then {} {} {}; fi && {} {} {}", present(dest), present(old),
                                 present(fresh), mv, q(old), q(dest), rm, q(fresh), q(old));
    // This move may have to copy between volumes, so it is done before any swap; the swaps then
    // only rename neighbours in one folder.
    places.push_back(fmt::format("{} {} {}", mv, q(unpacked), q(fresh)));
    // With nothing installed yet, the condition is false, the if still succeeds, and only the new
    // copy moves in.
    swaps.push_back(fmt::format("if {0}; then {1} {2} {3} && {4}=true; fi && {1} {5} {2} && {6}=true", present(dest), mv,
                                q(dest), q(old), aside, q(fresh), swapped));
    // Once every bundle is in place nothing may undo them.
    drops.push_back(fmt::format("{} {} || true", rm, q(old)));
    // Inserted at the front, so bundles are put back in reverse order. If the new bundle is in
    // place it goes back to its hidden name, and the old one returns if there was one; if only the
    // old one was moved, it just returns. A flag that was never set counts as false.
    rollbacks.insert(rollbacks.begin(),
                     fmt::format("if ${{{0}:-false}}; then {2} {3} {4} && if ${{{1}:-false}}; then {2} {5} {3}; fi; "
                                 "elif ${{{1}:-false}}; then {2} {5} {3}; fi",
                                 swapped, aside, mv, q(dest), q(fresh), q(old)));
    cleanups.push_back(fmt::format("{} {}", rm, q(fresh)));
    if (mac) {
      // Ends in success whatever happens, since a failure here would set off the undo of bundles
      // already in place.
      quarantine.push_back(
          fmt::format("/usr/bin/xattr -d -r com.apple.quarantine {} 2>/dev/null || true", q(dest)));
      quarantine.push_back(fmt::format(
          "/usr/bin/find {} -exec /usr/bin/xattr -d com.apple.quarantine {{}} \\; 2>/dev/null || true", q(dest)));
    }
  }
  // Read with the user's own rights, at most its checked size and without waiting
  // (`varnoth_read`, set by the administrator line), then unpacked with the stream's owner
  // (root) and modes, its times left out as a copy's, stopping at its first failure.
  const std::string receive = fmt::format(
      "{0} {1} && mkdir -m 700 {1} && varnoth_read {2} {3} > {4} && {{ [ \"$({5} < {4})\" = '{6}  -' ] || {{ echo "
      "'the checked files changed before they were installed' >&2; false; }}; }} && varnoth_bounded {7} -x -m -p "
      "--same-owner --numeric-owner{8} -f {4} -C {1} && rm -f {4}",
      rm, q(work), q(stream.file), stream.size, q(copy), mac ? "/usr/bin/shasum -a 256" : "sha256sum", stream.sha256,
      mac ? "/usr/bin/tar" : "tar", mac ? " --no-mac-metadata" : "");
  // Folders, stream, unpacking, placing and extras all come before the first swap, so a failure in
  // them finds no bundle moved aside by a swap.
  if (!flags.empty()) plan.commands.push_back(flags);
  plan.commands.insert(plan.commands.end(), stages.begin(), stages.end());
  plan.commands.push_back(receive);
  plan.commands.insert(plan.commands.end(), places.begin(), places.end());
  plan.commands.insert(plan.commands.end(), extras.begin(), extras.end());
  // Emptied, so that a step cut off from here on leaves only the two hidden copies.
  plan.commands.push_back(fmt::format("{} {}", rm, q(work)));
  // Old copies are dropped only after the last swap, as the undo of any earlier one still needs
  // them.
  for (auto* part : {&swaps, &drops, &quarantine}) plan.commands.insert(plan.commands.end(), part->begin(), part->end());
  // Putting back comes first: it returns new bundles to their hidden names, where the cleanups
  // then remove them.
  for (auto* part : {&rollbacks, &cleanups}) plan.undo.insert(plan.undo.end(), part->begin(), part->end());
  plan.undo.push_back(fmt::format("{} {}", rm, q(work)));
  return plan;
}

core::Result<checked_copy::Stream> write_install_stream(const std::vector<InstallItem>& items, const fs::path& file,
                                                        unpack::Room* room) {
  std::vector<checked_copy::Member> members;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& entry : items[i].entries) {
      checked_copy::Member member;
      // Item 0 gives the names 0, 0/Contents and so on, matching the places plan_install moves
      // from.
      member.name = entry.path.empty() ? std::to_string(i) : fmt::format("{}/{}", i, entry.path);
      member.folder = entry.folder;
      // Lowered here because the unpacking keeps the stream's modes as they are.
      member.mode = installed_mode(entry);
      member.source = below(items[i].source, entry.path);
      member.record = file_record(entry);
      member.sha256 = entry.sha256;
      members.push_back(std::move(member));
    }
  }
  return checked_copy::write_stream(file, members, room);
}

core::Result<InstallPlan> build_install_commands(const InstallRules& rules, const fs::path& extract,
                                                 const std::vector<std::string>& formats) {
  auto items = collect_install_items(rules, extract, formats);
  if (!items) return std::move(items).take_error();
  // Beside the extracted folder rather than in it, so a later walk does not meet the stream.
  const fs::path file = extract.parent_path() / "install.tar";
  auto stream = write_install_stream(*items, file);
  if (!stream) return std::move(stream).take_error();
  return plan_install(rules, *items, {file, stream->size, stream->sha256});
}

// Puts the plan into one text. The leading set -C makes a plain redirection refuse a file that
// already exists, which guards the copy of the stream.
std::string install_script(const InstallPlan& plan) {
  // `varnoth_bounded COMMAND...` runs a command that goes on past its own failures (tar and cp
  // do, once per file) so that it stops at the first: its error output is passed on up to
  // three lines, and its next line then ends it. It fails whenever the command does.
  std::string line = fmt::format(
      "set -C\nvarnoth_bounded() {{ varnoth_status=$( {{ {{ \"$@\" 2>&1 >/dev/null 3>&-; echo \"$?\" >&3; }} | {} "
      "-n 3 >&2; }} 3>&1 ) && [ \"$varnoth_status\" = 0 ]; }}\n",
      plan.face == InstallRules::Face::MacOS ? "/usr/bin/head" : "head");
  // Braces keep a command's own || to itself: commands a and b || true with undo u give { a; } &&
  // { b || true; } || { u; false; }, so a failing a still reaches the undo.
  for (std::size_t i = 0; i < plan.commands.size(); ++i) line += (i ? " && { " : "{ ") + plan.commands[i] + "; }";
  if (plan.commands.empty() || plan.undo.empty()) return line;
  line += " || { ";
  // Joined by semicolons, so one undo command that fails does not stop those after it; the closing
  // false keeps the whole step a failure.
  for (const auto& command : plan.undo) line += command + "; ";
  line += "false; }";
  return line;
}

// Builds the one line handed to the administrator step. Size and digest must be those of the exact
// script text, and that text must not end in a newline, because the shell's command substitution
// drops trailing ones before the digest is taken.
std::string admin_line(InstallRules::Face face, const fs::path& script_file, std::uint64_t size,
                       const std::string& sha256, uid_t uid) {
  const bool mac = face == InstallRules::Face::MacOS;
  // Who the user is: pkexec names the user who asked; run directly as root, root is the user.
  const std::string user =
      mac ? fmt::format("varnoth_user={}", uid)
          : "varnoth_user=${PKEXEC_UID:-$(id -u)} && case $varnoth_user in ''|*[!0-9]*) false ;; esac && "
            "varnoth_group=$(id -g -- \"$varnoth_user\")";
  // `varnoth_read FILE SIZE` writes at most SIZE bytes of FILE, opened with the user's rights,
  // without following a link and without waiting: a FIFO gives what it holds at once, or
  // nothing, and a reader never outlives the step.
  const std::string read =
      mac ? "varnoth_read() { /usr/bin/sudo -n -u \"#$varnoth_user\" -- /usr/bin/perl -e " + shell_escape(kMacReader) +
                " -- \"$1\" \"$2\"; }"
          : "varnoth_read() { setpriv --reuid=\"$varnoth_user\" --regid=\"$varnoth_group\" --init-groups -- dd "
            "if=\"$1\" iflag=nonblock,nofollow,count_bytes count=\"$2\" bs=1M status=none; }";
  // The text is read once into a variable, and both the digest and eval use that variable, so
  // changing the file after the read has no effect on what runs.
  return fmt::format(
      "{} && {} && varnoth_script=$(varnoth_read {} {}) && {{ [ \"$(printf '%s' \"$varnoth_script\" | {})\" = "
      "'{}  -' ] || {{ echo 'the installation script changed before it ran' >&2; false; }}; }} && eval "
      "\"$varnoth_script\"",
      user, read, shell_escape(script_file.string()), size, mac ? "/usr/bin/shasum -a 256" : "sha256sum", sha256);
}

core::Result<platform::AdminRun> run_admin_install(platform::AdminStep& admin, const platform::Tools& tools,
                                                   const InstallPlan& plan, const fs::path& script_file) {
  // Root runs the script only with the digest of this text, whatever happens to the file.
  const std::string script = install_script(plan);
  if (auto written = checked_copy::write_new_file(script_file, script); !written) return std::move(written).take_error();
  // Held until the step returns, so another installation's tests for old and new copies do not run
  // between this one's renames.
  std::lock_guard turn(admin_turn());
  return admin.run(tools, admin_line(plan.face, script_file, script.size(), platform::sha256_hex(script), ::getuid()));
}

}  // namespace lan::staging
