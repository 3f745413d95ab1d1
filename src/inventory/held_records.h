#pragma once
// The scan state and the recorded plug-in paths as an unforced scan starts from them. The
// record parsed at the last load is held with the file text it came from; a load that finds
// the file still holding that text answers the held record instead of parsing the file again
// (and does not read it at all while the file's settled stamp shows the state it was read
// in). Any other text, written by this process or by anyone else, is parsed as the stores'
// own loads parse it.

#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"

namespace inventory {

// A scan state with the file text it was parsed from and the stamp of that file.
struct TakenState {
  core::ScanState state;
  std::string text;
  std::optional<core::store::FileStamp> stamp;
  bool held = false;  // given back by an earlier scan, not parsed now
};

// As `core::scan_state::load`: the empty state when the file is missing, unreadable or
// damaged. The held state is taken out, for the scan to take over; `hold_scan_state` gives it
// back once the scan has left it as it found it.
TakenState take_scan_state(const core::App& app);
void hold_scan_state(TakenState taken);

// As `core::plugin_paths::load`: the empty record when the file is missing, unreadable or damaged.
std::shared_ptr<const core::PluginPaths> load_plugin_paths(const core::App& app);

}  // namespace inventory
