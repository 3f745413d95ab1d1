#pragma once
// The scan state and the recorded plug-in paths as an unforced scan starts from them. The
// record parsed at the last load is held with the file text it came from; a load that finds
// the same text answers the held record instead of parsing the file again. Any other text,
// written by this process or by anyone else, is parsed as the stores' own loads parse it.

#include <memory>

#include "core/app.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"

namespace inventory {

// As `core::scan_state::load`: the empty state when the file is missing, unreadable or damaged.
std::shared_ptr<const core::ScanState> load_scan_state(const core::App& app);
// As `core::plugin_paths::load`: the empty record when the file is missing, unreadable or damaged.
std::shared_ptr<const core::PluginPaths> load_plugin_paths(const core::App& app);

}  // namespace inventory
