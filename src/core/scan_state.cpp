#include "core/scan_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/store_record.h"

namespace core::scan_state {
namespace {

store::WriterTurn& writer_turn() {
  static store::WriterTurn turn;
  return turn;
}

}  // namespace

Result<std::filesystem::path> state_path(const App& app) { return store::file_in_app_data(app, "scan_state.json"); }

store::Turn take_turn() { return writer_turn().take(); }

ScanState load(const App& app) {
  auto loaded = store::load_record<ScanState>(state_path(app));
  return loaded.found == store::Found::Record ? std::move(loaded.record) : ScanState{};
}

Result<ScanState> load(const App& app, store::Turn& held) {
  writer_turn().check(held);
  return store::start_of_change(store::load_record<ScanState>(state_path(app)));
}

Status save(const App& app, const ScanState& state) {
  auto turn = take_turn();
  return save(app, state, turn);
}

Status save(const App& app, const ScanState& state, store::Turn& held) {
  writer_turn().check(held);
  return store::save_record(state_path(app), state);
}

Status set_entry(const App& app, const std::string& bundle_path, ScanStateEntry entry) {
  auto turn = take_turn();
  return set_entry(app, bundle_path, std::move(entry), turn);
}

Status set_entry(const App& app, const std::string& bundle_path, ScanStateEntry entry, store::Turn& held) {
  auto state = load(app, held);
  if (!state) return std::move(state).take_error();
  state->entries.insert_or_assign(bundle_path, std::move(entry));
  return save(app, *state, held);
}

std::uint64_t bundle_mtime(const std::filesystem::path& bundle) {
  // Plain text joins: the scan asks this of every bundle, and a path join parses components.
  std::string folder = bundle.native();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string candidates[] = {folder + "Contents/Info.plist", folder + "Contents/MacOS", bundle.native()};
  std::uint64_t latest = 0;
  for (const auto& path : candidates) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (st.st_mtime < 0) continue;  // before 1970
    latest = std::max(latest, static_cast<std::uint64_t>(st.st_mtime));
  }
  return latest;
}

}  // namespace core::scan_state
