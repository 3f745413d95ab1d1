#pragma once
// The files a plug-in's installer placed outside the plug-in folders, found through the
// installer receipts.

#include <filesystem>
#include <vector>

#include "core/app.h"
#include "core/plugin_paths.h"

namespace inventory::scanner {

// The extras of the package that installed the bundle, in the order the receipts list them;
// empty whenever anything fails. A listed folder is an extra only when it is not protected and
// everything beneath it was installed by that package; otherwise the package's own files in it
// are taken one by one.
std::vector<core::PluginPath> find_pkg_extras_async(const core::App& app, const std::filesystem::path& bundle);

// Whether a path text is one an extra may have: under an extras prefix, not in the plug-in
// folders, not a protected folder.
bool extra_path_allowed(const platform::Layout& layout, const std::string& path);

}  // namespace inventory::scanner
