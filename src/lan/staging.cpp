#include "lan/staging.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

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

// Only folders and regular files are installed; the unpacker writes nothing else, so
// anything else below a staged item was placed there afterwards.
core::Status check_entries(const fs::path& item) {
  std::error_code ec;
  auto type = fs::symlink_status(item, ec).type();
  if (type == fs::file_type::regular) return {};
  if (type != fs::file_type::directory)
    return core::err(fmt::format("staged entry is neither a file nor a folder: {}", platform::lossy_utf8(item.string())));
  auto entries = list(item);
  if (!entries) return core::err(fmt::format("walk plugins: {}", entries.error()));
  for (const auto& entry : *entries)
    if (auto checked = check_entries(entry.path()); !checked) return checked;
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
        if (auto checked = check_entries(item); !checked) return std::move(checked).take_error();
        fs::path destination = rules.root;
        for (const auto& part : parts) destination /= part;
        items.push_back({label, item, destination});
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
      if (auto checked = check_entries(bundle); !checked) return std::move(checked).take_error();
      fs::path destination = *root;
      for (const auto& part : parts) destination /= part;
      items.push_back({label, bundle, destination});
    }
  }
  return items;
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

  InstallPlan plan;
  std::vector<std::string> stages, extras, swaps, drops, quarantine, rollbacks, cleanups;
  std::string flags;
  for (const auto& item : items) {
    plan.install_paths.push_back(platform::lossy_utf8(item.destination.string()));
    const fs::path parent = item.destination.parent_path();
    if (item.is_extra()) {
      extras.push_back(fmt::format("mkdir -p {} && /bin/cp -X -R {} {}", q(parent), q(item.source), q(parent)));
      continue;
    }
    // Beside the destination, hidden, and named so that no host takes them for plug-ins.
    const std::string name = item.destination.filename().string();
    const fs::path fresh = parent / ("." + name + ".varnoth-new");
    const fs::path old = parent / ("." + name + ".varnoth-old");
    const fs::path& dest = item.destination;
    // Set once this bundle is in place, so that a later failure puts the old one back.
    const std::string flag = fmt::format("varnoth_swapped_{}", swaps.size());
    flags += (flags.empty() ? "" : " ") + flag + "=false";
    // An earlier update cut off between its two renames left only the two hidden copies: the
    // old one goes back in place first, so that an old copy is removed only beside the
    // installed bundle.
    const std::string put_back =
        fmt::format("if ! {} && {}; then {} {} {}; fi", present(dest), present(old), mv, q(old), q(dest));
    if (mac)
      stages.push_back(fmt::format("mkdir -p {0} && {5} && {1} {2} {3} && /bin/cp -X -R {4} {2}", q(parent), rm,
                                   q(fresh), q(old), q(item.source), put_back));
    else
      stages.push_back(fmt::format("mkdir -p -- {0} && {5} && {1} {2} {3} && cp -R -P -- {4} {2}", q(parent), rm,
                                   q(fresh), q(old), q(item.source), put_back));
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

std::string install_line(const InstallPlan& plan) {
  std::string line;
  for (const auto& command : plan.commands) {
    if (!line.empty()) line += " && ";
    line += "{ " + command + "; }";
  }
  if (plan.commands.empty() || plan.undo.empty()) return line;
  line += " || { ";
  for (const auto& command : plan.undo) line += command + "; ";
  line += "false; }";
  return line;
}

core::Result<platform::AdminRun> run_admin_install(platform::AdminStep& admin, const platform::Tools& tools,
                                                   const InstallPlan& plan) {
  std::lock_guard turn(admin_turn());
  return admin.run(tools, install_line(plan));
}

}  // namespace lan::staging
