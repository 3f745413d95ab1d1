#pragma once
// The staged plug-in of a pull or a retry: its format folders recognised, its bundles
// prepared, the shell commands that copy them into the system folders built, and those
// commands run as one administrator step. Every value placed into a command is quoted, and
// every destination lies below the layout root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lan/checked_copy.h"
#include "platform/admin.h"

namespace lan::staging {

// What one platform face installs, and where.
struct InstallRules {
  enum class Face { MacOS, Linux };
  Face face = Face::MacOS;
  // The prefix of every system folder; every destination lies below it.
  std::filesystem::path root = "/";
  // The destination root of each staged format folder, by its exact name.
  std::vector<std::pair<std::string, std::filesystem::path>> roots;
  // Folders installed whole, by extension (the text after the last dot of the name).
  std::vector<std::string> bundle_extensions;
  // Files installed one by one, by extension.
  std::vector<std::string> file_extensions;
  // Bundles prepared in staging before they are installed.
  std::vector<std::string> sanitise_extensions;
  // Whether the staged "Extra" folder is installed.
  bool extras = false;
};

// The macOS folders below `root`: Audio Units, VST, VST3, CLAP and AAX bundle folders, and
// installer-provided files below Library and Users/Shared.
InstallRules macos_rules(const std::filesystem::path& root);
// The Linux folders below `root`: usr/local/lib/{vst3,clap,vst} with `.vst3` folders, `.clap`
// files and VST 2 `.so` files; no installer-provided files.
InstallRules linux_rules(const std::filesystem::path& root);
// The rules of the face named "darwin" or "linux".
InstallRules rules_for(std::string_view face_name, const std::filesystem::path& root);

// The destination root of a staged format folder, or none.
std::optional<std::filesystem::path> format_root(const InstallRules& rules, std::string_view label);

// The staged format folders (and "Extra" where the face installs it) in listing order;
// "read staging: {}" when the extract folder cannot be listed.
core::Result<std::vector<std::string>> list_formats_in_staging(const InstallRules& rules,
                                                               const std::filesystem::path& extract);

// Appends the bundles below `folder` that the face prepares before installing. Never fails.
void collect_staging_bundles(const InstallRules& rules, const std::filesystem::path& folder,
                             std::vector<std::filesystem::path>& out);

// Prepares every staged bundle, one after another. Never fails.
void sanitize_staging_bundles(const InstallRules& rules, platform::BundleSanitiser& sanitiser,
                              const platform::Tools& tools, const std::filesystem::path& extract);

// Appends the installable bundles and files below `folder` (a bundle is not looked into).
core::Status walk_plugin_entries(const InstallRules& rules, const std::filesystem::path& folder,
                                 std::vector<std::filesystem::path>& out);

// Appends the installer-provided items below `folder`: a folder holding a file, or holding no
// folder, is one item copied whole; otherwise its sub-folders' entries are looked at.
core::Status walk_extras(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The text in single quotes for the POSIX shell, each single quote written as '\''.
std::string shell_escape(std::string_view text);

// Whether an installer-provided item may go to the destination given by its components
// below the root: below Library (not the bare folder, nor the folders that start programs
// or hold system settings and keys) or below Users/Shared (not the bare folder).
bool extra_destination_allowed(const std::vector<std::string>& components);

// One folder or regular file of a staged item as the checks read it.
struct StagedEntry {
  std::string path;        // below the item, names joined by "/"; empty for the item itself
  bool folder = false;
  mode_t mode = 0;         // its permission bits
  std::uint64_t size = 0;  // a file's
  std::string sha256;      // a file's content, in lower-case hexadecimal
  // The file system's own record of it: a change, a rename or a replacement since alters it.
  std::uint64_t device = 0, inode = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
};

// One staged bundle, plug-in file or installer-provided item, and where it goes.
struct InstallItem {
  std::string label;                      // its format folder, or "Extra"
  std::filesystem::path source;           // below the extract folder
  std::filesystem::path destination;      // below the layout root
  std::vector<StagedEntry> entries;       // what is installed, as read (record_entries)
  bool is_extra() const { return label == "Extra"; }
};

// Reads every entry of the items, folders before what they hold, each file's content digested.
// Fails when an entry is neither a regular file nor a folder, cannot be read, changes while it
// is read, or is named like the installation's own temporary copies.
core::Status record_entries(std::vector<InstallItem>& items);

// Fails, naming the entry, when anything of the items changed since record_entries read it.
core::Status unchanged_since_recorded(const std::vector<InstallItem>& items);

// Reads again the entries of the items that sanitising prepares (the bundles it re-signs and
// what holds them), which it may have changed; the others keep their first record, which
// `unchanged_since_recorded` and the stream's own reading hold them to.
core::Status record_prepared(const InstallRules& rules, const std::filesystem::path& extract,
                             std::vector<InstallItem>& items);

// The items of the formats in their order (walk order within each). Fails with "walk
// plugins: {}", "walk extras: {}", or when a staged entry is neither a regular file nor a
// folder or is named like the installation's own temporary copies (`step_names`).
core::Result<std::vector<InstallItem>> collect_install_items(const InstallRules& rules,
                                                             const std::filesystem::path& extract,
                                                             const std::vector<std::string>& formats);

// The permission bits an entry is installed with: its own less group and other write (setuid,
// setgid and sticky bits never reach staging).
mode_t installed_mode(const StagedEntry& entry);

// Where the administrator step copies and unpacks the stream of `items` (not empty): a folder
// only root can write beside the first bundle's destination (a plug-in folder, not a shared
// one that installer-provided items may go to), else beside the first item's.
std::filesystem::path stream_folder(const std::vector<InstallItem>& items);

// The bytes an item takes once installed, by its record: each file's size and each folder,
// rounded up to whole 4 KiB blocks.
std::uint64_t installed_bytes(const InstallItem& item);

// Writes the items' recorded entries as one stream to `file`, each item below its place in the
// list ("0", "0/Contents", ...), with its installed modes, each file read as recorded and
// checked against its digest (`checked_copy::write_stream`).
core::Result<checked_copy::Stream> write_install_stream(const std::vector<InstallItem>& items,
                                                        const std::filesystem::path& file,
                                                        unpack::Room* room = nullptr);

// The stream the administrator step installs from, as written.
struct InstallStream {
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string sha256;
};

struct InstallPlan {
  InstallRules::Face face = InstallRules::Face::MacOS;
  std::vector<std::string> install_paths;  // every destination, in item order
  std::vector<std::string> commands;       // one shell command each, run while each succeeds
  std::vector<std::string> undo;           // run, all of them, once a command has failed
};

// The commands that install the items, run as root, from their checked stream. Root never
// reads the staging folder, which the user can still change: it copies the stream, read with
// the user's own rights (so nothing the user could not read is ever read), at most its size
// and without waiting, into a folder only root can write (0700, `stream_folder`),
// compares the copy with the stream's digest there and only then unpacks it there with the
// stream's owner (root) and modes; its cost grows with the bytes, and no command grows with
// the number or length of the items' names. A bundle (or plug-in file) whose earlier update
// was cut off between its renames first gets its old copy back in place; each unpacked
// bundle is moved beside its destination under a hidden name, installer-provided items are
// merged into their folders from the checked copy next; only then is each bundle swapped in
// by renames, the old one removed, and the face's quarantine commands run. When anything fails
// before the swaps (a copy that differs from what was checked included), the undo commands
// remove the temporary copies and every installed bundle stays as it was; a failed swap puts
// back what this step moved aside, and nothing else. So at no point, the line cut off
// included, is a bundle left with fewer working copies than before: only an old copy beside an
// installed bundle is ever removed.
InstallPlan plan_install(const InstallRules& rules, const std::vector<InstallItem>& items, const InstallStream& stream);

// `collect_install_items`, their stream written beside the extract folder ("install.tar"),
// then `plan_install`.
core::Result<InstallPlan> build_install_commands(const InstallRules& rules, const std::filesystem::path& extract,
                                                 const std::vector<std::string>& formats);

// The plan as one shell script: each command in braces, joined with " && ", then " || " and
// the undo commands in braces, ending with `false`; no file is written over (`set -C`). The
// unpack of the stream and the merge of each installer-provided item stop at their first
// failure, and pass on at most three lines of their error output.
std::string install_script(const InstallPlan& plan);

// The administrator step's line for the script written to `script_file`, `size` bytes with
// digest `sha256`: it defines `varnoth_read`, which reads a file with the user's own rights
// (pkexec's PKEXEC_UID, else the running user, on Linux; the user `uid` through sudo on macOS),
// at most the given bytes and without waiting, reads the script with it and runs it only when
// it has that digest.
std::string admin_line(InstallRules::Face face, const std::filesystem::path& script_file, std::uint64_t size,
                       const std::string& sha256, uid_t uid);

// Writes the plan's script to `script_file` (new, the user's own, 0600) and runs it as one
// administrator step. Only one administrator step runs at a time in the process; a second
// waits for the first.
core::Result<platform::AdminRun> run_admin_install(platform::AdminStep& admin, const platform::Tools& tools,
                                                   const InstallPlan& plan, const std::filesystem::path& script_file);

}  // namespace lan::staging
