#include "core/plugin_paths.h"

#include <utility>

#include "core/store_record.h"

namespace core::plugin_paths {
namespace {

store::WriterTurn& writer_turn() {
  static store::WriterTurn turn;
  return turn;
}

}  // namespace

Result<std::filesystem::path> paths_file(const App& app) { return store::file_in_app_data(app, "plugin_paths.json"); }

store::Turn take_turn() { return writer_turn().take(); }

PluginPaths load(const App& app) {
  auto loaded = store::load_record<PluginPaths>(paths_file(app));
  return loaded.found == store::Found::Record ? std::move(loaded.record) : PluginPaths{};
}

Result<PluginPaths> load(const App& app, store::Turn& held) {
  writer_turn().check(held);
  return store::start_of_change(store::load_record<PluginPaths>(paths_file(app)));
}

Status save(const App& app, const PluginPaths& record) {
  auto turn = take_turn();
  return save(app, record, turn);
}

Status save(const App& app, const PluginPaths& record, store::Turn& held) {
  writer_turn().check(held);
  return store::save_record(paths_file(app), record);
}

Status apply_scan_result(const App& app, PathLists new_lists, const std::vector<std::string>& removed,
                         std::set<std::string> newly_checked) {
  auto turn = take_turn();
  return apply_scan_result(app, std::move(new_lists), removed, std::move(newly_checked), turn);
}

Status apply_scan_result(const App& app, PathLists new_lists, const std::vector<std::string>& removed,
                         std::set<std::string> newly_checked, store::Turn& held) {
  auto record = load(app, held);
  if (!record) return std::move(record).take_error();
  for (const auto& id : removed) {
    record->paths.erase(id);
    record->pkg_checked.erase(id);
  }
  for (auto& [id, list] : new_lists) record->paths.insert_or_assign(id, std::move(list));
  record->pkg_checked.merge(newly_checked);
  return save(app, *record, held);
}

Status remove_paths(const App& app, const std::vector<std::string>& identifiers) {
  auto turn = take_turn();
  return remove_paths(app, identifiers, turn);
}

Status remove_paths(const App& app, const std::vector<std::string>& identifiers, store::Turn& held) {
  auto record = load(app, held);
  if (!record) return std::move(record).take_error();
  for (const auto& id : identifiers) record->paths.erase(id);
  return save(app, *record, held);
}

std::vector<PluginPath> paths_of(const PluginPaths& record, const std::string& bundle_identifier) {
  auto it = record.paths.find(bundle_identifier);
  return it == record.paths.end() ? std::vector<PluginPath>{} : it->second;
}

std::vector<PluginPath> get_plugin_paths(const App& app, std::string bundleIdentifier) {
  return paths_of(load(app), bundleIdentifier);
}

}  // namespace core::plugin_paths
