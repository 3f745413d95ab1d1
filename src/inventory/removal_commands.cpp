/*
 * Removes plug-ins in two stages: their files are moved to the Trash, then the service is asked to
 * drop the installation. Both commands get the token first, so a run without one changes nothing,
 * and then hold the inventory turn until they return. Each works from one copy of the recorded
 * paths, loaded before anything moves. The single command makes its service call directly and
 * fails with it. The bulk command trashes all files in one batch, starts one service call per
 * item, and gathers the answers item by item.
 */
#include "inventory/removal_commands.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "api/scan.h"
#include "api/token_gate.h"
#include "core/plugin_paths.h"
#include "inventory/text.h"

namespace inventory {
namespace {

// Identifiers that begin with this prefix keep their files on disk; for them both commands only
// make the service call.
constexpr const char* kWavesIdPrefix = "com.WavesAudio.";

bool waves_id(const std::string& id) { return text::starts_with(id, kWavesIdPrefix); }

std::vector<std::string> paths_of(const std::vector<deleter::DeletedItem>& moved) {
  std::vector<std::string> out;
  for (const auto& item : moved) out.push_back(item.path);
  return out;
}

// Whatever the emit throws is swallowed, so a removal that has already moved files still goes on
// to the service.
void emit_bulk(const core::App& app, std::uint64_t current, std::uint64_t total, const char* status,
               std::optional<std::string> name = std::nullopt) {
  try {
    app.events.emit(kBulkDeleteProgressEvent, core::to_json(BulkDeleteProgress{current, total, status, std::move(name)}));
  } catch (...) {
    // The page may be gone; progress is advisory.
  }
}

}  // namespace

core::Result<DeletePluginOutput> delete_plugin_installation(const core::App& app, std::int32_t machine_id,
                                                            std::string plugin_name, std::string bundle_identifier) {
  auto token = api::require_token(app);
  if (!token) return std::move(token).take_error();
  std::lock_guard inventory_turn(app.state.inventory_turn);  // no scan reads the tree meanwhile
  const core::PluginPaths recorded = core::plugin_paths::load(app);
  const auto own = core::plugin_paths::paths_of(recorded, bundle_identifier);
  const auto waves_prefix = app.layout().waves_prefix();
  // The test for an empty list matters because all_of is true for an empty range: an identifier
  // with no recorded path would otherwise count as Waves-managed. With three recorded paths, a
  // single one outside the prefix makes this false, and the files are then deleted as usual.
  const bool all_waves = !own.empty() && waves_prefix && std::all_of(own.begin(), own.end(), [&](const auto& p) {
    return text::starts_with(p.path, *waves_prefix);
  });

  deleter::DeleteResult trashed;
  if (waves_id(bundle_identifier) || all_waves) {
    std::fprintf(stderr, "[delete] %s is Waves-managed — skipping file deletion, removing server installation only\n",
                 bundle_identifier.c_str());
  } else {
    auto selected = deleter::collect_deletable_paths(app.layout(), bundle_identifier, recorded.paths);
    // With no path selected, the deleter is given the name and identifier to work from instead of
    // a list of paths.
    trashed = selected.empty() ? deleter::trash_plugin_files(app, plugin_name, bundle_identifier)
                               : deleter::trash_known_paths(app, selected);
    // The recorded entry is dropped only after at least one file has moved, so a removal that
    // moved nothing keeps its record for another try.
    if (!trashed.deleted.empty()) {
      (void)core::plugin_paths::remove_paths(app, {bundle_identifier});
      auto cleaned = deleter::cleanup_empty_parents(app, paths_of(trashed.deleted));
      if (!cleaned.empty()) std::fprintf(stderr, "[delete] cleaned %zu empty vendor folders\n", cleaned.size());
    }
  }

  // Reached with or without trash errors, which travel in the output beside the files that did
  // move. A service failure is returned in place of that output, and nothing here puts moved files
  // back.
  auto removed = api::uninstall_plugin(*token, machine_id, bundle_identifier, plugin_name);
  if (!removed) return std::move(removed).take_error();
  return DeletePluginOutput{std::move(trashed.deleted), std::move(trashed.errors),
                            static_cast<std::uint64_t>(removed->removed), removed->favoriteRemoved,
                            removed->hiddenRemoved};
}

core::Result<BulkDeleteResult> delete_plugins_bulk(const core::App& app, std::int32_t machine_id,
                                                   std::vector<BulkDeleteItem> items) {
  auto token = api::require_token(app);
  if (!token) return std::move(token).take_error();
  std::lock_guard inventory_turn(app.state.inventory_turn);  // no scan reads the tree meanwhile
  const core::PluginPaths recorded = core::plugin_paths::load(app);
  // A set, so an identifier selected twice is collected for the Trash once; the service calls
  // below still run once per item.
  std::set<std::string> selected;
  for (const auto& item : items)
    if (!waves_id(item.bundle_identifier)) selected.insert(item.bundle_identifier);
  for (const auto& item : items)
    if (waves_id(item.bundle_identifier))
      std::fprintf(stderr, "[bulk-delete] %s is Waves — skip trash, will only remove server installation\n",
                   item.bundle_identifier.c_str());
  auto chosen = deleter::collect_deletable_paths_bulk(app.layout(), selected, recorded.paths);

  // Counts items, Waves ones and repeats included, not files. Three items report 0 of 3 through
  // both trash stages, then 1, 2 and 3 of 3 while uninstalling, and 3 of 3 when done.
  const std::uint64_t total = items.size();
  emit_bulk(app, 0, total, "trashing");
  deleter::DeleteResult trashed = chosen.empty() ? deleter::DeleteResult{} : deleter::trash_known_paths(app, chosen);
  std::fprintf(stderr, "[bulk-delete] trash batch: %zu deleted, %zu errors\n", trashed.deleted.size(),
               trashed.errors.size());
  if (!trashed.deleted.empty()) {
    auto cleaned = deleter::cleanup_empty_parents(app, paths_of(trashed.deleted));
    if (!cleaned.empty()) std::fprintf(stderr, "[bulk-delete] cleaned %zu empty vendor folders\n", cleaned.size());
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.bundle_identifier);
    (void)core::plugin_paths::remove_paths(app, ids);
  }
  emit_bulk(app, 0, total, "trashed");

  // Every removal is under way before the first is awaited; each runs on the blocking pool,
  // which grows for them, so waiting here holds no worker that they need.
  using Outcome = core::Result<api::UninstallResult>;
  std::vector<std::future<Outcome>> pending;
  for (const auto& item : items) {
    // The task shares ownership of the promise and captures copies of the token and the item, so
    // it can still finish after an early return below has destroyed this function's locals.
    auto promise = std::make_shared<std::promise<Outcome>>();
    pending.push_back(promise->get_future());
    app.executor.spawn_blocking([promise, token = *token, machine_id, item] {
      try {
        promise->set_value(api::uninstall_plugin(token, machine_id, item.bundle_identifier, item.plugin_name));
      } catch (...) {
        // Kept for the get() below, which rethrows it on the waiting thread.
        promise->set_exception(std::current_exception());
      }
    });
  }

  BulkDeleteResult result;
  const std::vector<std::string> moved_paths = paths_of(trashed.deleted);
  const std::set<std::string> moved(moved_paths.begin(), moved_paths.end());
  // An item counts as trashed when any of its recorded paths was moved: one of two is enough. The
  // copy loaded at the start is used because the entries may have left the record on disk by now.
  for (const auto& item : items) {
    const auto own = core::plugin_paths::paths_of(recorded, item.bundle_identifier);
    if (std::any_of(own.begin(), own.end(), [&](const core::PluginPath& p) { return moved.count(p.path) > 0; }))
      result.trashed.push_back(item.bundle_identifier);
  }
  result.trashed_paths = trashed.deleted.size();
  result.trash_errors = std::move(trashed.errors);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Sent before the wait, so it names the item being waited for rather than one already
    // finished.
    emit_bulk(app, i + 1, total, "uninstalling", items[i].plugin_name);
    Outcome outcome = core::err("");
    try {
      // Futures are taken in list order, whichever call ends first, so succeeded and failed keep
      // the order of the items. An error the service call returns lands in failed and the loop
      // goes on; an exception ends the whole command with a "join:" error.
      outcome = pending[i].get();
    } catch (const std::exception& e) {
      return core::err(std::string("join: ") + e.what());
    } catch (...) {
      return core::err("join: task failed");
    }
    if (outcome) {
      result.succeeded.push_back(items[i].bundle_identifier);
      if (outcome->hiddenRemoved) ++result.hidden_removed_count;
    } else {
      result.failed.push_back({items[i].bundle_identifier, outcome.error()});
    }
  }
  emit_bulk(app, total, total, "done");
  return result;
}

}  // namespace inventory
