#include "lan/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/os_error.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace lan::staging {
namespace {

// Below Library, these folders start programs or hold system settings and keys.
constexpr std::string_view kProtectedLibraryFolders[] = {
    "LaunchDaemons", "LaunchAgents", "PrivilegedHelperTools", "StartupItems",
    "Security",      "Extensions",   "Preferences",           "Keychains"};

bool same_ascii_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool has_extension(const fs::path& path, const std::vector<std::string>& extensions) {
  std::string ext = extension_of(path);
  if (ext.empty() || !platform::is_valid_utf8(ext)) return false;
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// The entries of a folder in listing order; unreadable entries are left out.
core::Result<std::vector<fs::directory_entry>> list(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return core::err(ec.message());
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::err(ec.message());
    entries.push_back(*it);
  }
  return entries;
}

fs::file_type kind(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type();
}

std::vector<std::string> components_below(const fs::path& base, const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_relative(base)) parts.push_back(part.string());
  return parts;
}

std::int64_t nanoseconds(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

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

bool same_state(const StagedEntry& a, const StagedEntry& b) {
  return a.folder == b.folder && a.mode == b.mode && a.size == b.size && a.device == b.device && a.inode == b.inode &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

fs::path below(const fs::path& item, const std::string& path) { return path.empty() ? item : item / path; }

std::string refused(const fs::path& path) {
  return fmt::format("staged entry is neither a file nor a folder: {}", platform::lossy_utf8(path.string()));
}

std::string hex(const unsigned char* bytes, unsigned int length) {
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

std::string sha256_of(std::string_view text) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), bytes, &length, EVP_sha256(), nullptr);
  return hex(bytes, length);
}

// The digest of the regular file at `path`, read without following a link; the file must be the
// one `entry` describes.
core::Result<std::string> digest(const fs::path& path, const StagedEntry& entry) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::err(fmt::format("read {}: {}", platform::lossy_utf8(path.string()), platform::os_error_text(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  struct stat st {};
  bool ok = context && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == entry.inode &&
            EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  char chunk[65536];
  for (ssize_t n = 0; ok;) {
    n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), bytes, &length) != 1) return core::err(refused(path));
  return hex(bytes, length);
}

// The commands that fill the root-only `fresh` with the item's recorded entries, read with the
// user's own rights (`varnoth_as_user`, set by the administrator line), then check each copied
// file against its digest and set the recorded permission bits. Each file is read for its
// recorded size at most, so a swapped-in endless file cannot fill the system volume.
std::string copy_commands(const InstallItem& item, const fs::path& fresh, const char* sum) {
  auto q = [](const fs::path& p) { return shell_escape(p.string()); };
  std::vector<std::string> steps, checks;
  std::map<mode_t, std::string> modes;
  for (const auto& entry : item.entries) {
    const fs::path target = below(fresh, entry.path), source = below(item.source, entry.path);
    modes[entry.mode] += " " + q(target);
    if (entry.folder) {
      steps.push_back("mkdir -m 700 -- " + q(target));
      continue;
    }
    steps.push_back(fmt::format("varnoth_as_user head -c {} -- {} > {}", entry.size, q(source), q(target)));
    checks.push_back(fmt::format("{{ [ \"$({} < {})\" = '{}  -' ] || {{ echo {} >&2; false; }}; }}", sum, q(target),
                                 entry.sha256,
                                 shell_escape("the copy of " + source.string() + " is not what was checked")));
  }
  steps.insert(steps.end(), checks.begin(), checks.end());
  for (const auto& [mode, targets] : modes) steps.push_back(fmt::format("chmod {:o} --{}", mode, targets));
  std::string line;
  for (const auto& step : steps) line += (line.empty() ? "" : " && ") + step;
  return line;
}

// Appends the entry at `path` below `item` and, for a folder, everything in it.
core::Status record(const fs::path& item, const std::string& path, std::vector<StagedEntry>& out) {
  const fs::path full = below(item, path);
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return core::err(refused(full));
  out.push_back(entry_from(path, st));
  if (!S_ISDIR(st.st_mode)) {
    auto sum = digest(full, out.back());
    if (!sum) return std::move(sum).take_error();
    out.back().sha256 = std::move(*sum);
    return {};
  }
  auto entries = list(full);
  if (!entries) return core::err(fmt::format("walk plugins: {}", entries.error()));
  for (const auto& entry : *entries) {
    const std::string name = entry.path().filename().string();
    if (auto recorded = record(item, path.empty() ? name : path + "/" + name, out); !recorded) return recorded;
  }
  return {};
}

std::mutex& admin_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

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
    std::string name = platform::lossy_utf8(entry.path().filename().string());
    if (format_root(rules, name) || (rules.extras && name == "Extra")) formats.push_back(name);
  }
  return formats;
}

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
  collect_staging_bundles(rules, extract, bundles);
  for (const auto& bundle : bundles) sanitiser.sanitise(tools, bundle);
}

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

std::string shell_escape(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  return quoted;
}

bool extra_destination_allowed(const std::vector<std::string>& parts) {
  if (parts.size() >= 2 && parts[0] == "Library") {
    for (auto denied : kProtectedLibraryFolders)
      if (same_ascii_folded(parts[1], denied)) return false;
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
        if (!extra_destination_allowed(parts)) continue;
        fs::path destination = rules.root;
        for (const auto& part : parts) destination /= part;
        items.push_back({label, item, destination, {}});
      }
      continue;
    }
    auto root = format_root(rules, label);
    if (!root) continue;
    std::vector<fs::path> bundles;
    if (auto walked = walk_plugin_entries(rules, source_root, bundles); !walked)
      return core::err(fmt::format("walk plugins: {}", walked.error()));
    for (const auto& bundle : bundles) {
      auto parts = components_below(source_root, bundle);
      if (parts.empty() || parts[0] == "..") return core::err("strip prefix: prefix not found");
      fs::path destination = *root;
      for (const auto& part : parts) destination /= part;
      items.push_back({label, bundle, destination, {}});
    }
  }
  if (auto recorded = record_entries(items); !recorded) return std::move(recorded).take_error();
  return items;
}

core::Status record_entries(std::vector<InstallItem>& items) {
  for (auto& item : items) {
    item.entries.clear();
    if (auto recorded = record(item.source, "", item.entries); !recorded) return recorded;
  }
  return {};
}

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

std::uint64_t staged_bytes(const fs::path& item) {
  constexpr std::uint64_t block = 4096;
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return (static_cast<std::uint64_t>(st.st_size) + block - 1) / block * block;
  std::uint64_t total = block;
  std::error_code ec;
  for (fs::directory_iterator it(item, ec), end; !ec && it != end; it.increment(ec)) total += staged_bytes(it->path());
  return total;
}

InstallPlan plan_install(const InstallRules& rules, const std::vector<InstallItem>& items) {
  const bool mac = rules.face == InstallRules::Face::MacOS;
  auto q = [](const fs::path& p) { return shell_escape(p.string()); };
  // Whether a path names anything, a dangling link included.
  auto present = [&](const fs::path& p) { return fmt::format("{{ [ -e {0} ] || [ -L {0} ]; }}", q(p)); };
  const std::string rm = mac ? "rm -rf" : "rm -rf --";
  const std::string mv = mac ? "/bin/mv" : "mv -T --";

  const char* sum = mac ? "/usr/bin/shasum -a 256" : "sha256sum";

  InstallPlan plan;
  plan.face = rules.face;
  std::vector<std::string> stages, extras, swaps, drops, quarantine, rollbacks, cleanups;
  std::string flags;
  for (const auto& item : items) {
    plan.install_paths.push_back(platform::lossy_utf8(item.destination.string()));
    const fs::path parent = item.destination.parent_path();
    // Beside the destination, hidden, and named so that no host takes them for plug-ins.
    const std::string name = item.destination.filename().string();
    const fs::path fresh = parent / ("." + name + ".varnoth-new");
    const fs::path old = parent / ("." + name + ".varnoth-old");
    const fs::path& dest = item.destination;
    if (item.is_extra()) {
      // Checked in a copy of its own, then merged into its folder from there.
      const bool folder = !item.entries.empty() && item.entries.front().folder;
      stages.push_back(fmt::format("mkdir -p {} && rm -rf {} && {}", q(parent), q(fresh), copy_commands(item, fresh, sum)));
      extras.push_back(fmt::format("/bin/cp -X -R {} {}", folder ? q(fresh / ".") : q(fresh), q(dest)));
      drops.push_back(fmt::format("rm -rf {} || true", q(fresh)));
      cleanups.push_back(fmt::format("rm -rf {}", q(fresh)));
      continue;
    }
    // Set once this bundle is in place, so that a later failure puts the old one back.
    const std::string flag = fmt::format("varnoth_swapped_{}", swaps.size());
    flags += (flags.empty() ? "" : " ") + flag + "=false";
    // An earlier update cut off between its two renames left only the two hidden copies: the
    // old one goes back in place first, so that an old copy is removed only beside the
    // installed bundle.
    const std::string put_back =
        fmt::format("if ! {} && {}; then {} {} {}; fi", present(dest), present(old), mv, q(old), q(dest));
    stages.push_back(fmt::format("mkdir -p {}{} && {} && {} {} {} && {}", mac ? "" : "-- ", q(parent), put_back, rm,
                                 q(fresh), q(old), copy_commands(item, fresh, sum)));
    swaps.push_back(fmt::format("if {0}; then {1} {2} {3}; fi && {1} {4} {2} && {5}=true", present(dest), mv, q(dest),
                                q(old), q(fresh), flag));
    // Once every bundle is in place nothing may undo them.
    drops.push_back(fmt::format("{} {} || true", rm, q(old)));
    rollbacks.insert(rollbacks.begin(), fmt::format("if ${{{0}:-false}}; then {1} {2} {3} && if {4}; then {1} {5} {2}; fi; fi",
                                                    flag, mv, q(dest), q(fresh), present(old), q(old)));
    cleanups.push_back(fmt::format("{} {}", rm, q(fresh)));
    cleanups.push_back(put_back);
    if (mac) {
      quarantine.push_back(
          fmt::format("/usr/bin/xattr -d -r com.apple.quarantine {} 2>/dev/null || true", q(dest)));
      quarantine.push_back(fmt::format(
          "/usr/bin/find {} -exec /usr/bin/xattr -d com.apple.quarantine {{}} \\; 2>/dev/null || true", q(dest)));
    }
  }
  if (!flags.empty()) plan.commands.push_back(flags);
  for (auto* part : {&stages, &extras, &swaps, &drops, &quarantine})
    plan.commands.insert(plan.commands.end(), part->begin(), part->end());
  for (auto* part : {&rollbacks, &cleanups}) plan.undo.insert(plan.undo.end(), part->begin(), part->end());
  return plan;
}

core::Result<InstallPlan> build_install_commands(const InstallRules& rules, const fs::path& extract,
                                                 const std::vector<std::string>& formats) {
  auto items = collect_install_items(rules, extract, formats);
  if (!items) return std::move(items).take_error();
  return plan_install(rules, *items);
}

std::string install_script(const InstallPlan& plan) {
  std::string line = "set -C\n";
  for (std::size_t i = 0; i < plan.commands.size(); ++i) line += (i ? " && { " : "{ ") + plan.commands[i] + "; }";
  if (plan.commands.empty() || plan.undo.empty()) return line;
  line += " || { ";
  for (const auto& command : plan.undo) line += command + "; ";
  line += "false; }";
  return line;
}

std::string admin_line(InstallRules::Face face, const fs::path& script_file, const std::string& sha256, uid_t uid) {
  const bool mac = face == InstallRules::Face::MacOS;
  // Who the user is: pkexec names the user who asked; run directly as root, root is the user.
  const std::string user =
      mac ? fmt::format("varnoth_user={}", uid)
          : "varnoth_user=${PKEXEC_UID:-$(id -u)} && case $varnoth_user in ''|*[!0-9]*) false ;; esac && "
            "varnoth_group=$(id -g -- \"$varnoth_user\")";
  const std::string as_user =
      mac ? "varnoth_as_user() { /usr/bin/sudo -n -u \"#$varnoth_user\" -- \"$@\"; }"
          : "varnoth_as_user() { setpriv --reuid=\"$varnoth_user\" --regid=\"$varnoth_group\" --init-groups -- \"$@\"; }";
  return fmt::format(
      "{} && {} && varnoth_script=$(varnoth_as_user {} -- {}) && {{ [ \"$(printf '%s' \"$varnoth_script\" | {})\" = "
      "'{}  -' ] || {{ echo 'the installation script changed before it ran' >&2; false; }}; }} && eval "
      "\"$varnoth_script\"",
      user, as_user, mac ? "/bin/cat" : "cat", shell_escape(script_file.string()),
      mac ? "/usr/bin/shasum -a 256" : "sha256sum", sha256);
}

core::Result<platform::AdminRun> run_admin_install(platform::AdminStep& admin, const platform::Tools& tools,
                                                   const InstallPlan& plan, const fs::path& script_file) {
  // Root runs the script only with the digest of this text, whatever happens to the file.
  const std::string script = install_script(plan);
  int fd = ::open(script_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::err(fmt::format("write install script: {}", platform::os_error_text(errno)));
  std::size_t written = 0;
  while (written < script.size()) {
    ssize_t n = ::write(fd, script.data() + written, script.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const int write_errno = errno;
  if (::close(fd) != 0 || written < script.size())
    return core::err(fmt::format("write install script: {}", platform::os_error_text(write_errno ? write_errno : EIO)));
  std::lock_guard turn(admin_turn());
  return admin.run(tools, admin_line(plan.face, script_file, sha256_of(script), ::getuid()));
}

}  // namespace lan::staging
