#include "core/scan_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/store_record.h"

namespace core::scan_state {
namespace {

store::Store<ScanState>& the_store() {
  // A file whose bytes are not UTF-8 is as damaged as an unparsable one: the next writer
  // starts from the empty record and writes it whole.
  static store::Store<ScanState> instance("scan_state.json", store::BadText::Damaged);
  return instance;
}

}  // namespace

Result<std::filesystem::path> state_path(const App& app) { return the_store().file(app); }

store::Turn take_turn() { return the_store().take_turn(); }

ScanState load(const App& app) { return the_store().load(app); }

Result<ScanState> load(const App& app, store::Turn& held) { return the_store().load(app, held); }

Status save(const App& app, const ScanState& state) { return the_store().save(app, state); }

Status save(const App& app, const ScanState& state, store::Turn& held) { return the_store().save(app, state, held); }

Status set_entry(const App& app, const std::string& bundle_path, ScanStateEntry entry) {
  auto turn = take_turn();
  return set_entry(app, bundle_path, std::move(entry), turn);
}

Status set_entry(const App& app, const std::string& bundle_path, ScanStateEntry entry, store::Turn& held) {
  return the_store().change(app, held,
                            [&](ScanState& state) { state.entries.insert_or_assign(bundle_path, std::move(entry)); });
}

std::uint64_t bundle_mtime(const std::filesystem::path& bundle) { return bundle_mtime(bundle.native()); }

std::uint64_t bundle_mtime(const std::string& bundle) {
  // Plain text joins: the scan asks this of every bundle, and a path join parses components.
  std::string folder = bundle;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string candidates[] = {folder + "Contents/Info.plist", folder + "Contents/MacOS", bundle};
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
