#pragma once
// Registering a pulled plug-in at once, without a full scan: one installed bundle is read,
// the plug-in's places and scan-state entry recorded, the plug-in submitted, and the library
// rebuilt and saved.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/cache_records.h"
#include "core/plugin_paths.h"

namespace lan::registration {

// The installed bundle whose metadata is read: for "VST3", "Components" and "CLAP" in that
// order, when the format was installed, its first install path with that extension.
std::optional<std::string> choose_bundle(const std::vector<std::string>& install_paths,
                                         const std::vector<std::string>& installed_formats);

// The bundle's siblings in the other formats, then its installer-provided files.
std::vector<core::PluginPath> probe_bundle_paths(const core::App& app, const std::filesystem::path& bundle);

// The places recorded for the plug-in: each install path once, labelled by the destination
// root it lies under, else by its text, else "Unknown"; then the probed places not yet listed.
std::vector<core::PluginPath> recorded_paths(const core::App& app, const std::vector<std::string>& install_paths,
                                             const std::vector<core::PluginPath>& probed);

// Command `register_pulled_plugin`: the source's bundle identifier wins over the local one.
core::Result<core::cache::CacheData> register_pulled_plugin(const core::App& app, std::string bundle_identifier,
                                                         std::vector<std::string> install_paths,
                                                         std::vector<std::string> installed_formats);

}  // namespace lan::registration
