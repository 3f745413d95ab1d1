/*
 * Turns the paths of a plug-in that was just copied in into inventory records and a refreshed
 * library. The command drives the helpers: one picks the bundle to read, two gather and label its
 * places, and the classified items then go to the local stores and to the API. Sign-in is checked
 * first, and the inventory lock is held from then until the command returns. What can reject the
 * bundle itself comes before the first store is written; a submission, rebuild or save that fails
 * later leaves the local records in place.
 */
#include "lan/registration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "api/scan.h"
#include "api/token_gate.h"
#include "core/cache.h"
#include "core/log_text.h"
#include "core/machine_identity.h"
#include "core/scan_state.h"
#include "inventory/extras.h"
#include "inventory/formats.h"
#include "inventory/metadata.h"
#include "inventory/scanner.h"
#include "lan/transfer_client.h"
#include "library/rebuild.h"

namespace fs = std::filesystem;

namespace lan::registration {
namespace {

// Compares names only and follows no links. With root /a/VST the path /a/VST3/X.vst3 gives
// ../VST3/X.vst3 and is turned down, where a plain prefix test would match; the root itself gives
// a single dot and does not count.
bool lies_below(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Compares the exact text, so two spellings of one place count as two.
bool listed(const std::vector<core::PluginPath>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(), [&](const core::PluginPath& p) { return p.path == path; });
}

}  // namespace

std::optional<std::string> choose_bundle(const std::vector<std::string>& install_paths,
                                         const std::vector<std::string>& installed_formats) {
  static const std::pair<const char*, const char*> kCandidates[] = {
      {"VST3", "vst3"}, {"Components", "component"}, {"CLAP", "clap"}};
  for (const auto& [label, extension] : kCandidates) {
    if (std::find(installed_formats.begin(), installed_formats.end(), label) == installed_formats.end()) continue;
    for (const auto& path : install_paths) {
      std::string name = fs::path(path).filename().string();
      // Only the text after the last dot counts, in this exact case: A.1.vst3 fits VST3, A.VST3
      // does not.
      auto dot = name.rfind('.');
      if (dot != std::string::npos && name.substr(dot + 1) == extension) return path;
    }
  }
  return std::nullopt;
}

std::vector<core::PluginPath> probe_bundle_paths(const core::App& app, const fs::path& bundle) {
  auto paths = inventory::scanner::find_all_format_paths(app.layout(), bundle);
  // An extra whose path is already listed, by a sibling or an earlier extra, is dropped, and the
  // first label stays.
  for (auto& extra : inventory::scanner::find_pkg_extras_async(app, bundle))
    if (!listed(paths, extra.path)) paths.push_back(std::move(extra));
  return paths;
}

std::vector<core::PluginPath> recorded_paths(const core::App& app, const std::vector<std::string>& install_paths,
                                             const std::vector<core::PluginPath>& probed) {
  const auto rules = transfer_client::install_rules(app);
  std::vector<core::PluginPath> out;
  for (const auto& path : install_paths) {
    if (listed(out, path)) continue;
    std::optional<std::string> label;
    // There is no break: were one root inside another, the later in the list would give the label.
    for (const auto& [format, root] : rules.roots)
      if (lies_below(path, root)) label = format;
    if (!label) label = inventory::detect_format_from_path(app.layout(), path);
    out.push_back(core::PluginPath{label.value_or("Unknown"), path});
  }
  // Probed places come last, so the label worked out for an install path wins over the probed one.
  for (const auto& entry : probed)
    if (!listed(out, entry.path)) out.push_back(entry);
  return out;
}

core::Result<core::cache::CacheData> register_pulled_plugin(const core::App& app, std::string bundle_identifier,
                                                         std::vector<std::string> install_paths,
                                                         std::vector<std::string> installed_formats) {
  auto signed_in = api::require_sign_in(app);
  if (!signed_in) return std::move(signed_in).take_error();
  // A reference into signed_in, which therefore has to stay unmoved until the last API call.
  const std::string& token = signed_in->token;
  // The inventory's turn, as scans and removals take it: a scan running now finishes, its
  // submission included, before this plug-in is recorded and sent, and one started meanwhile
  // finds it on disk and in the stores.
  std::lock_guard inventory_turn(app.state.inventory_turn);
  auto chosen_text = choose_bundle(install_paths, installed_formats);
  if (!chosen_text)
    return core::err("register_pulled_plugin: ни один из install_paths не подходит для парсинга метаданных");
  const fs::path chosen(*chosen_text);

  auto tool = inventory::scanner::find_moduleinfotool(app.layout());
  auto sources = inventory::scanner::read_sources(app, chosen, tool, inventory::scanner::Limits{});
  if (sources.end == inventory::scanner::SourcesOutcome::End::timed_out) return core::err("extraction timeout (15s)");
  if (sources.end == inventory::scanner::SourcesOutcome::End::nothing) return core::err(inventory::scanner::kNoSources);
  inventory::scanner::PluginData data = std::move(sources.data);
  inventory::scanner::apply_identity(data, chosen);
  auto items = inventory::scanner::classify(data);
  if (!items) return std::move(items).take_error();
  if (items->empty())
    return core::err("после pull плагин не классифицирован как instrument/fx — нечего регистрировать");
  const std::string local_id = items->front().bundle_identifier.value_or("");
  if (local_id != bundle_identifier)
    std::fprintf(stderr,
                 "[register-pulled] WARN: bundle_id mismatch — source said '%s', local extraction got '%s'. Using "
                 "source value.\n",
                 core::log_text(bundle_identifier).c_str(), core::log_text(local_id).c_str());
  // Done before the stores and the submission, so that places, scan state and API share one
  // identifier even when the items carried another.
  for (auto& item : *items) item.bundle_identifier = bundle_identifier;

  // Recorded before submitting, with both outcomes dropped: a store that fails to write does not
  // keep the plug-in from being sent.
  auto paths = recorded_paths(app, install_paths, probe_bundle_paths(app, chosen));
  (void)core::plugin_paths::apply_scan_result(app, {{bundle_identifier, std::move(paths)}}, {}, {bundle_identifier});
  (void)core::scan_state::set_entry(app, chosen.string(),
                                    core::ScanStateEntry{inventory::scanner::bundle_time(app.layout(), chosen), *items});

  auto submitted = api::scan_submit_incremental(token, core::machine_identity::machine_name(app),
                                                core::machine_identity::machine_model(app), *items, {});
  if (!submitted) return std::move(submitted).take_error();
  std::fprintf(stderr, "[register-pulled] %s → submit: added=%lld updated=%lld removed=%lld total=%lld\n",
               bundle_identifier.c_str(), static_cast<long long>(submitted->added),
               static_cast<long long>(submitted->updated), static_cast<long long>(submitted->removed),
               static_cast<long long>(submitted->total));
  auto library = library::build_cache_via_api(token, nullptr, app);
  if (!library) return std::move(library).take_error();
  // Set before the save, so that the saved library and the returned one name the same account.
  library->profile_id = signed_in->account;
  if (auto saved = core::cache::save(app, *library); !saved) return std::move(saved).take_error();
  return library;
}

}  // namespace lan::registration
