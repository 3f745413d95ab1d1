#pragma once
// The scan state: for every bundle a scan has read, when it last changed and the plug-in
// items read from it. Kept in "scan_state.json" in the application data folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"
#include "core/scan_plugin_item.h"
#include "core/store_file.h"

namespace core::scan_state {

struct ScanStateEntry {
  std::uint64_t mtime = 0;  // whole Unix seconds, as bundle_mtime gave it
  std::vector<ScanPluginItem> plugins;

  bool operator==(const ScanStateEntry&) const = default;
};

// The account and the service's machine whose inventory a state was last submitted as.
struct SubmittedFor {
  std::string profile_id;
  std::int32_t machine_id = 0;

  bool operator==(const SubmittedFor&) const = default;
};

struct ScanState {
  std::map<std::string, ScanStateEntry> entries;  // keyed by the bundle's full path as text
  // None when unknown: nothing was submitted yet, or the file predates the field. A scan for
  // any other account or machine submits in full, since the service holds none of it there.
  std::optional<SubmittedFor> submitted_for;

  bool operator==(const ScanState&) const = default;
};

// The application data folder joined with "scan_state.json", or the shell's text.
Result<std::filesystem::path> state_path(const App& app);

// This store's writer turn, for a load-change-save sequence of a caller (a scan holds it from
// its load until its save).
store::Turn take_turn();

// The state, or the empty state whatever went wrong. Takes no turn.
ScanState load(const App& app);
// The load of a load-change-save sequence that holds the turn: a missing or damaged file
// gives the empty state, a file that cannot be read (or no application data folder) fails
// with the system's (or shell's) text so that the sequence does not replace it.
Result<ScanState> load(const App& app, store::Turn& held);

// Replaces the file with exactly `state`.
Status save(const App& app, const ScanState& state);
Status save(const App& app, const ScanState& state, store::Turn& held);

// Sets the entry of one bundle in the state on disk, within one turn, and saves.
Status set_entry(const App& app, const std::string& bundle_path, ScanStateEntry entry);
Status set_entry(const App& app, const std::string& bundle_path, ScanStateEntry entry, store::Turn& held);

// The latest modification time, in whole Unix seconds, of the bundle's "Contents/Info.plist",
// its "Contents/MacOS" folder and the bundle folder itself (links followed); an item that
// cannot be examined or lies before 1970 is skipped, and 0 when none gives a time.
std::uint64_t bundle_mtime(const std::filesystem::path& bundle);
// The same for a path given as its text.
std::uint64_t bundle_mtime(const std::string& bundle);

}  // namespace core::scan_state

namespace core {
using scan_state::ScanState;
using scan_state::ScanStateEntry;
using scan_state::SubmittedFor;
}  // namespace core

template <>
struct core::Record<core::ScanStateEntry> {
  static constexpr const char* name = "ScanStateEntry";
  static constexpr auto fields = std::make_tuple(required("mtime", &core::ScanStateEntry::mtime),
                                                 required("plugins", &core::ScanStateEntry::plugins));
};

template <>
struct core::Record<core::SubmittedFor> {
  static constexpr const char* name = "SubmittedFor";
  static constexpr auto fields = std::make_tuple(required("profile_id", &core::SubmittedFor::profile_id),
                                                 required("machine_id", &core::SubmittedFor::machine_id));
};

template <>
struct core::Record<core::ScanState> {
  static constexpr const char* name = "ScanState";
  static constexpr std::size_t min_array = 1;  // files written before `submitted_for`
  static constexpr auto fields = std::make_tuple(required("entries", &core::ScanState::entries),
                                                 optional("submitted_for", &core::ScanState::submitted_for));
};
