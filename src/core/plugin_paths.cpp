/*
 * Keeps the plug-in path record in one JSON file through a single shared store. Changes load, edit
 * and save the record under one writer turn: the overloads without a turn take one and hand it to
 * those with `held`, which a caller already holding the turn uses directly. Lookups work on a
 * loaded copy.
 */
#include "core/plugin_paths.h"

#include <utility>

#include "core/store_record.h"

namespace core::plugin_paths {
namespace {

// Built on first use and shared by all functions here, so they all compete for the same turn.
store::Store<PluginPaths>& the_store() {
  // A file whose bytes are not UTF-8 is as damaged as an unparsable one: the next writer
  // starts from the empty record and writes it whole.
  static store::Store<PluginPaths> instance("plugin_paths.json", store::BadText::Damaged);
  return instance;
}

}  // namespace

Result<std::filesystem::path> paths_file(const App& app) { return the_store().file(app); }

store::Turn take_turn() { return the_store().take_turn(); }

PluginPaths load(const App& app) { return the_store().load(app); }

Result<PluginPaths> load(const App& app, store::Turn& held) { return the_store().load(app, held); }

Status save(const App& app, const PluginPaths& record) { return the_store().save(app, record); }

Status save(const App& app, const PluginPaths& record, store::Turn& held) {
  return the_store().save(app, record, held);
}

Status apply_scan_result(const App& app, PathLists new_lists, const std::vector<std::string>& removed,
                         std::set<std::string> newly_checked) {
  auto turn = take_turn();
  return apply_scan_result(app, std::move(new_lists), removed, std::move(newly_checked), turn);
}

Status apply_scan_result(const App& app, PathLists new_lists, const std::vector<std::string>& removed,
                         std::set<std::string> newly_checked, store::Turn& held) {
  return the_store().change(app, held, [&](PluginPaths& record) {
    // Removal goes first so that new results win: with "a" both removed and in `new_lists`, "a"
    // ends with its new list.
    for (const auto& id : removed) {
      record.paths.erase(id);
      record.pkg_checked.erase(id);
    }
    // An empty list is stored too and replaces the old one; it does not erase the entry.
    for (auto& [id, list] : new_lists) record.paths.insert_or_assign(id, std::move(list));
    record.pkg_checked.merge(newly_checked);
  });
}

Status remove_paths(const App& app, const std::vector<std::string>& identifiers) {
  auto turn = take_turn();
  return remove_paths(app, identifiers, turn);
}

Status remove_paths(const App& app, const std::vector<std::string>& identifiers, store::Turn& held) {
  return the_store().change(app, held, [&](PluginPaths& record) {
    for (const auto& id : identifiers) record.paths.erase(id);
  });
}

std::vector<PluginPath> paths_of(const PluginPaths& record, const std::string& bundle_identifier) {
  auto it = record.paths.find(bundle_identifier);
  // Returns a copy, so the result outlives `record`, a temporary in get_plugin_paths.
  return it == record.paths.end() ? std::vector<PluginPath>{} : it->second;
}

std::vector<PluginPath> get_plugin_paths(const App& app, std::string bundleIdentifier) {
  // A failed load looks the same here as an identifier without places.
  return paths_of(load(app), bundleIdentifier);
}

}  // namespace core::plugin_paths
