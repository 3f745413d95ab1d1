/*
 * Builds a Layout, the table of plug-in, data, cache and protected folders, for macOS or Linux.
 * The overloads without arguments take the prefix and HOME from the environment and can fail; they
 * pass both to the overloads that do the building. Those start from common() and then place the
 * system folders below the prefix with system_path, so that another prefix moves the whole system
 * tree. The lookup methods afterwards only read the finished table.
 */
#include "platform/layout.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/utf8.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A variable set to the empty text counts as unset, so an empty TMPDIR still leads to /tmp.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

// The prefix without trailing slashes ("/" stays "/").
fs::path clean_prefix(const fs::path& prefix) {
  // "/opt/test//" becomes "/opt/test". The size check in the loop keeps the last slash of "/", and
  // an empty prefix also means "/".
  std::string text = prefix.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? fs::path("/") : fs::path(text);
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  // This link is provided by Linux's procfs. Where it does not exist, as on macOS, the read
  // reports an error and the layout simply has no executable folder.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.parent_path();
}

Layout common(const fs::path& prefix, std::optional<fs::path> home) {
  Layout layout;
  layout.temp_dir = env_path("TMPDIR").value_or("/tmp");
  layout.home = std::move(home);
  // Must be set before the first system_path call, which reads it.
  layout.system_prefix = clean_prefix(prefix);
  layout.exe_dir = executable_dir();
  const char* shell = std::getenv("SHELL");
  // A shell path that is not valid UTF-8 is treated like a missing one and leaves login_shell at
  // its default.
  if (shell != nullptr && *shell != '\0' && is_valid_utf8(shell)) layout.login_shell = shell;
  return layout;
}

std::string text_of(const fs::path& p) { return p.string(); }

// The application's folder under a per-user base folder of the XDG rules: the folder the
// variable names when it is absolute (a relative one is ignored, as the rules say), else the
// fallback below an absolute home folder.
std::optional<fs::path> xdg_app_folder(const char* variable, const std::optional<fs::path>& home,
                                       const char* fallback) {
  auto base = env_path(variable);
  if (base && base->is_absolute()) return *base / kAppIdentifier;
  if (home && home->is_absolute()) return *home / fallback / kAppIdentifier;
  return std::nullopt;
}

}  // namespace

// The label must match exactly, including case. The pointer refers into plugin_folders, so it
// holds only as long as the layout lives and that list is not changed.
const PluginFolder* Layout::plugin_folder(std::string_view label) const {
  for (const PluginFolder& folder : plugin_folders)
    if (folder.label == label) return &folder;
  return nullptr;
}

std::vector<fs::path> Layout::roots(std::string_view label) const {
  const PluginFolder* folder = plugin_folder(label);
  if (folder == nullptr) return {};
  std::vector<fs::path> out = folder->system_roots;
  // The user's folder comes after the system ones. It is left out when there is no home, or when
  // the format has no per-user folder, as with AAX on macOS.
  if (home && folder->user_root) out.push_back(*home / *folder->user_root);
  return out;
}

fs::path Layout::system_path(std::string_view relative) const {
  std::string base = system_prefix.string();
  if (relative.empty()) return base;
  // "/" with "usr" gives "/usr", and "/opt/test" with "usr" gives "/opt/test/usr". Joining as text
  // keeps even a `relative` that begins with a slash below the prefix, where the path operator
  // would drop the prefix. A trailing slash in `relative` also survives.
  if (base.empty() || base.back() != '/') base += '/';
  return base + std::string(relative);
}

std::optional<std::string> Layout::waves_prefix() const {
  if (!waves_root) return std::nullopt;
  // The closing slash limits a text comparison to the folder's contents: "/Applications/Waves/"
  // does not match "/Applications/WavesOld".
  return waves_root->string() + "/";
}

core::Result<fs::path> layout_prefix_from_environment() {
  auto root = env_path("VARNOTH_LAYOUT_ROOT");
  if (!root) return fs::path("/");
  if (!root->is_absolute()) return core::err("VARNOTH_LAYOUT_ROOT must be an absolute folder, not `" + root->string() + "`");
  std::error_code ec;
  // With the error code, a missing folder, a plain file and a folder that cannot be examined all
  // end in this error, without an exception.
  if (!fs::is_directory(*root, ec)) return core::err("VARNOTH_LAYOUT_ROOT names no folder: `" + root->string() + "`");
  return *root;
}

core::Result<Layout> macos_layout() {
  auto prefix = layout_prefix_from_environment();
  if (!prefix.ok()) return std::move(prefix).take_error();
  // HOME is passed on unchecked; it may be absent or relative, and the code that uses it decides
  // what to do.
  return macos_layout(prefix.value(), env_path("HOME"));
}

Layout macos_layout(const fs::path& prefix, std::optional<fs::path> home) {
  Layout layout = common(prefix, std::move(home));
  // The data folder never depends on the working folder: a relative HOME gives none.
  if (layout.home && layout.home->is_absolute()) {
    layout.app_data = *layout.home / "Library" / "Application Support" / kAppIdentifier;
    layout.app_cache = *layout.home / "Library" / "Caches" / kAppIdentifier;
  }
  const std::string audio = "Library/Audio/Plug-Ins/";
  // Each row is split at its first space: "Components component" gives the label "Components" and
  // the extension "component". The label is also the folder's name on disk, so renaming one
  // changes the paths.
  for (const char* pair : {"VST3 vst3", "Components component", "VST vst", "CLAP clap"}) {
    std::string row(pair);
    std::string label = row.substr(0, row.find(' '));
    std::string extension = row.substr(row.find(' ') + 1);
    // The system root already includes the prefix, while the user root stays relative until
    // roots() puts the home folder in front of it.
    layout.plugin_folders.push_back({label, extension, {layout.system_path(audio + label)}, fs::path(audio + label)});
  }
  layout.plugin_folders.push_back(
      {"AAX", "aaxplugin", {layout.system_path("Library/Application Support/Avid/Audio/Plug-Ins")}, std::nullopt});
  // These texts keep their closing slash, unlike the protected folders below.
  layout.extra_prefixes = {text_of(layout.system_path("Library/")), text_of(layout.system_path("Users/Shared/"))};
  layout.extra_excluded = {text_of(layout.system_path(audio))};
  layout.waves_root = layout.system_path("Applications/Waves");
  layout.protected_folders = {text_of(layout.system_prefix)};
  // Every level is listed by itself, from Library down to the single format folders, so a new
  // plug-in folder needs its parents added here too.
  for (const char* folder :
       {"Library", "Library/Application Support", "Library/Application Support/Avid",
        "Library/Application Support/Avid/Audio", "Library/Application Support/Avid/Audio/Plug-Ins", "Library/Audio",
        "Library/Audio/Plug-Ins", "Library/Audio/Plug-Ins/VST3", "Library/Audio/Plug-Ins/Components",
        "Library/Audio/Plug-Ins/VST", "Library/Audio/Plug-Ins/CLAP", "Library/Audio/Presets", "Users", "Users/Shared"})
    layout.protected_folders.push_back(text_of(layout.system_path(folder)));
  layout.tool_candidates = {layout.system_path("opt/homebrew/bin/moduleinfotool"),
                            layout.system_path("usr/local/bin/moduleinfotool")};
  return layout;
}

core::Result<Layout> linux_layout() {
  auto prefix = layout_prefix_from_environment();
  if (!prefix.ok()) return std::move(prefix).take_error();
  return linux_layout(prefix.value(), env_path("HOME"));
}

Layout linux_layout(const fs::path& prefix, std::optional<fs::path> home) {
  Layout layout = common(prefix, std::move(home));
  layout.app_data = xdg_app_folder("XDG_DATA_HOME", layout.home, ".local/share");
  layout.app_cache = xdg_app_folder("XDG_CACHE_HOME", layout.home, ".cache");
  layout.protected_folders = {text_of(layout.system_prefix)};
  for (const char* folder : {"usr", "usr/lib", "usr/local", "usr/local/lib"})
    layout.protected_folders.push_back(text_of(layout.system_path(folder)));
  // The home folder is listed exactly as given, even when relative.
  if (layout.home) layout.protected_folders.push_back(text_of(*layout.home));
  // Rows hold label, extension and folder. "VST so vst" gives the label "VST", the extension "so",
  // the system folders usr/lib/vst and usr/local/lib/vst below the prefix, and ".vst" in the home
  // folder.
  for (const char* pair : {"VST3 vst3 vst3", "VST so vst", "CLAP clap clap"}) {
    std::string row(pair);
    std::string label = row.substr(0, row.find(' '));
    std::string rest = row.substr(row.find(' ') + 1);
    std::string extension = rest.substr(0, rest.find(' '));
    std::string folder = rest.substr(rest.find(' ') + 1);
    PluginFolder f{label, extension,
                   {layout.system_path("usr/lib/" + folder), layout.system_path("usr/local/lib/" + folder)},
                   fs::path("." + folder), label != "VST3"};
    // The roots are read before the next line moves `f` away.
    for (const fs::path& root : f.system_roots) layout.protected_folders.push_back(text_of(root));
    layout.plugin_folders.push_back(std::move(f));
  }
  layout.tool_candidates = {layout.system_path("opt/homebrew/bin/moduleinfotool"),
                            layout.system_path("usr/local/bin/moduleinfotool")};
  layout.linux_bundle_times = true;
  return layout;
}

}  // namespace platform
