#pragma once
// Where things live on disk. Every root is a plain value so that tests point them at
// folders of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// Where the bundles of one plug-in format live on this system.
struct PluginFolder {
  std::string label;      // "VST3", "Components", "VST", "CLAP" or "AAX"
  std::string extension;  // without its dot
  std::vector<std::filesystem::path> system_roots;
  std::optional<std::filesystem::path> user_root;  // relative to the home folder
  bool plain_files = false;                        // bundles may also be plain files
};

struct Layout {
  // The application data folder (the per-user data folder joined with the identifier);
  // none when the system reports no per-user data folder.
  std::optional<std::filesystem::path> app_data;
  // The application's cache folder (the per-user cache folder joined with the identifier):
  // what may be thrown away, such as the web view's cache. None when unknown.
  std::optional<std::filesystem::path> app_cache;
  // The system temporary folder.
  std::filesystem::path temp_dir = "/tmp";
  // The user's home folder (HOME), when known.
  std::optional<std::filesystem::path> home;

  // Every system folder below lies under this prefix: "/" on a real system.
  std::filesystem::path system_prefix = "/";
  // The plug-in formats of this system, in the order of the format table.
  std::vector<PluginFolder> plugin_folders;
  // Path texts under which a file an installer placed may be recorded with its plug-in
  // ("/Library/", "/Users/Shared/"), and those never taken so (the plug-in folders).
  std::vector<std::string> extra_prefixes;
  std::vector<std::string> extra_excluded;
  // The folder of the Waves plug-ins ("/Applications/Waves"), on a system that has one.
  std::optional<std::filesystem::path> waves_root;
  // Folders that clean-up after a removal never moves, as exact path texts.
  std::vector<std::string> protected_folders;
  // Fixed places where the plug-in SDK's `moduleinfotool` may be installed, in order; the
  // folder of the running executable (when known) is looked at before them.
  std::vector<std::filesystem::path> tool_candidates;
  std::optional<std::filesystem::path> exe_dir;
  // The user's login shell, asked last for the tool.
  std::filesystem::path login_shell = "/bin/zsh";
  // Bundles without a property list or a MacOS folder: their change time also counts the
  // module information file and the per-architecture folders.
  bool linux_bundle_times = false;

  // The application data folder, or "unknown path".
  core::Result<std::filesystem::path> app_data_dir() const {
    if (!app_data) return core::err("unknown path");
    return *app_data;
  }

  // The row of a format, or none when this system has no such format.
  const PluginFolder* plugin_folder(std::string_view label) const;
  // The roots of a format: its system roots, then its user root when the home folder is known.
  std::vector<std::filesystem::path> roots(std::string_view label) const;
  // A system folder given relative to the prefix ("Library/Audio"), as an absolute path.
  std::filesystem::path system_path(std::string_view relative) const;
  // The Waves prefix: the Waves folder followed by "/", or none.
  std::optional<std::string> waves_prefix() const;
};

inline constexpr const char* kAppIdentifier = "com.Varnoth.desktop";

// macOS: ~/Library/Application Support/<identifier>, caches in ~/Library/Caches/<identifier>;
// TMPDIR else /tmp; the plug-in folders under /Library/Audio/Plug-Ins and
// ~/Library/Audio/Plug-Ins, the Avid folder, Waves.
core::Result<Layout> macos_layout();
Layout macos_layout(const std::filesystem::path& prefix, std::optional<std::filesystem::path> home);
// Linux: $XDG_DATA_HOME (else ~/.local/share) joined with the identifier, caches in
// $XDG_CACHE_HOME (else ~/.cache) joined with it; TMPDIR else /tmp;
// the freedesktop plug-in folders /usr/lib/F, /usr/local/lib/F and ~/.F.
core::Result<Layout> linux_layout();
Layout linux_layout(const std::filesystem::path& prefix, std::optional<std::filesystem::path> home);

// The prefix named by VARNOTH_LAYOUT_ROOT ("/" when unset or empty), or an error naming it
// when it is not an absolute path to an existing folder: a trial that names a wrong folder
// must not go on as if that folder were empty, nor read the machine's own folders.
core::Result<std::filesystem::path> layout_prefix_from_environment();

}  // namespace platform
