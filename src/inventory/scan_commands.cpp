#include "inventory/scan_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

#include "api/scan.h"
#include "api/token_gate.h"
#include "core/cache.h"
#include "core/clock.h"
#include "core/log_text.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "inventory/formats.h"
#include "inventory/held_records.h"
#include "library/rebuild.h"
#include "library/service.h"
#include "platform/memory.h"

namespace inventory {
namespace {

constexpr auto kReleaseDelay = std::chrono::milliseconds(200);

std::atomic<bool>& cancel_flag(const core::App& app) { return app.state.scan_cancel; }

// The account's cached library, or an empty one stamped now.
core::Result<core::cache::CacheData> cached_library(const core::App& app, const core::cache::Account& account) {
  auto cached = core::cache::load(app, account);
  if (!cached) return std::move(cached).take_error();
  if (*cached) return std::move(**cached);
  return core::cache::CacheData{core::now_secs(), {}, account};
}

// What a scan answers: its output, whose library is the held answer of the cached library
// instead of `output.cache` when the scan changed nothing.
struct ScanAnswer {
  ScanOutput output;
  std::optional<core::JsonText> held_library;
  bool from_held_records = false;  // nothing changed, and the scan state was the held one
};

// The id of the first machine of the held library with this computer's name and model, else 0.
std::int32_t machine_id_in(const core::cache::LibraryAnswer& library, const scanner::ScanResult& result) {
  for (const auto& machine : library.machines)
    if (machine.name == result.machine_name && machine.model == result.machine_model) return machine.id;
  return 0;
}

// The places found, merged into the record on disk unless the record read at the start
// already holds exactly them.
void record_paths(const core::App& app, const core::PluginPaths& previous, const scanner::ScanResult& result) {
  bool known = std::includes(previous.pkg_checked.begin(), previous.pkg_checked.end(), result.new_pkg_checked.begin(),
                             result.new_pkg_checked.end());
  // Both are ordered by identifier: one pass through each.
  auto recorded = previous.paths.begin();
  for (auto it = result.new_paths.begin(); known && it != result.new_paths.end(); ++it) {
    while (recorded != previous.paths.end() && recorded->first < it->first) ++recorded;
    known = recorded != previous.paths.end() && recorded->first == it->first && recorded->second == it->second;
  }
  if (!known) (void)core::plugin_paths::apply_scan_result(app, result.new_paths, {}, result.new_pkg_checked);
}

// Puts the scan's entries into the state on disk within one turn: the entries of this run
// replace theirs, the entries the scan started from and did not keep go; entries written by
// others since the scan began stay. A submitted run records whom it was submitted for (none
// when the sign-in names no account).
struct Submission {
  std::optional<core::SubmittedFor> submitted_for;
};
void commit_state(const core::App& app, const std::map<std::string, core::ScanStateEntry>& started_from,
                  const scanner::ScanResult& result, std::optional<Submission> submission = std::nullopt) {
  auto turn = core::scan_state::take_turn();
  auto current = core::scan_state::load(app, turn);
  if (!current) return;
  for (const auto& [key, entry] : started_from)
    if (result.new_state.count(key) == 0) current->entries.erase(key);
  for (const auto& [key, entry] : result.new_state) current->entries[key] = entry;
  if (submission) current->submitted_for = std::move(submission->submitted_for);
  (void)core::scan_state::save(app, *current, turn);
}

// Whether the new state equals the one on disk: the entries not reused were all made again,
// exactly as they were.
bool state_unchanged(const scanner::ScanResult& result, std::size_t entries_on_disk) {
  if (result.new_state.size() != entries_on_disk || result.read_now.size() != result.not_reused.size()) return false;
  for (const std::string& key : result.read_now) {
    auto earlier = result.not_reused.find(key);
    if (earlier == result.not_reused.end() || !(earlier->second == result.new_state.at(key))) return false;
  }
  return true;
}

// The bundle identifiers of every plug-in the scan knows on this computer, each once: what the
// service holds for this computer once the scan's submission is in.
std::unordered_set<std::string_view> known_identifiers(const scanner::ScanResult& result) {
  std::unordered_set<std::string_view> ids;
  auto add = [&](const core::ScanPluginItem& item) {
    if (item.bundle_identifier) ids.insert(*item.bundle_identifier);
  };
  for (const auto& [key, entry] : result.new_state)
    for (const auto& item : entry.plugins) add(item);
  for (const auto& item : result.changed) add(item);
  return ids;
}

// How long a scan that found no change waits for the machine list: such a scan answers within
// 3 s whatever the service does (it sent nothing before it asked).
constexpr std::chrono::milliseconds kMachineListWait{2'000};

// Whether the service's machine list shows that it holds fewer of this computer's plug-ins than
// the state was submitted with: it lists no machine for this computer, lists it under another
// id, or counts fewer records for it than there are identifiers. A list that cannot be had in
// time shows nothing: the scan answers as it did without asking, and the next one asks again.
bool machine_list_shows_a_loss(const std::string& token, const scanner::ScanResult& result,
                               std::int32_t submitted_machine, std::size_t identifiers) {
  auto machines = library::service::get_machines(token, kMachineListWait);
  if (!machines) {
    std::fprintf(stderr, "[scan] machine list unavailable: %s\n", core::log_text(machines.error()).c_str());
    return false;
  }
  for (const auto& machine : *machines)
    if (machine.name == result.machine_name && machine.model == result.machine_model)
      return machine.id != submitted_machine || machine.plugins_count < static_cast<std::int64_t>(identifiers);
  return true;
}

// Whether the rebuilt library shows every identifier under the machine the service keeps this
// computer as.
bool library_holds_all(const core::cache::CacheData& library, std::int32_t machine_id,
                       const std::unordered_set<std::string_view>& identifiers) {
  std::unordered_set<std::string_view> held;
  for (const auto& machine : library.machines)
    if (machine.id == machine_id)
      for (const auto& plugin : machine.plugins)
        if (plugin.bundle_identifier) held.insert(*plugin.bundle_identifier);
  for (std::string_view id : identifiers)
    if (held.count(id) == 0) return false;
  return true;
}

// The recorded identifiers that no plug-in found by the scan carries and none of whose
// recorded bundles is on disk any more: left behind when a removal and a scan overlapped.
std::vector<std::string> absent_identifiers(const core::PluginPaths& recorded, const scanner::ScanResult& result) {
  std::vector<std::string> absent;
  for (const auto& [id, places] : recorded.paths) {
    if (result.new_paths.count(id) != 0) continue;
    const bool on_disk = std::any_of(places.begin(), places.end(), [](const core::PluginPath& place) {
      struct stat st {};
      return place.format != kExtraLabel && ::lstat(place.path.c_str(), &st) == 0;
    });
    if (!on_disk) absent.push_back(id);
  }
  return absent;
}

ScanOutput output_of(const scanner::ScanResult& result, core::cache::CacheData cache) {
  ScanOutput out;
  out.total_scanned = result.total;
  out.errors = result.errors;
  out.cancelled = result.cancelled;
  out.cache = std::move(cache);
  out.skipped_items = result.skipped;
  out.from_cache = result.from_cache;
  out.extracted = result.extracted;
  return out;
}

core::Result<ScanAnswer> run_scan_command(const core::App& app, bool force, const scanner::ScanOptions& options) {
  auto signed_in = api::require_sign_in(app);
  if (!signed_in) return std::move(signed_in).take_error();
  const std::string& token = signed_in->token;
  const core::cache::Account& account = signed_in->account;
  auto& cancel = cancel_flag(app);
  cancel.store(false, std::memory_order_relaxed);
  // One scan or removal at a time: this scan starts from what the one before it left, on
  // disk and at the service. A cancel sent while it waits stops it at its first bundle.
  std::lock_guard inventory_turn(app.state.inventory_turn);

  // The state on disk; an unforced scan hands it to the engine, which takes over the entries
  // it reuses.
  TakenState on_disk = take_scan_state(app);
  const std::optional<core::SubmittedFor> submitted_for = on_disk.state.submitted_for;
  const std::size_t entries_on_disk = on_disk.state.entries.size();
  std::shared_ptr<const core::PluginPaths> held_paths;
  if (force) {
    std::fputs("[scan] force=true — full re-extraction of all bundles + extras\n", stderr);
    held_paths = std::make_shared<const core::PluginPaths>();
  } else {
    held_paths = load_plugin_paths(app);
  }
  const core::PluginPaths& previous_paths = *held_paths;
  scanner::ScanResult result =
      scanner::run_scan(app, force ? core::ScanState{} : std::move(on_disk.state), previous_paths, cancel, options);
  // The entries the scan started from and did not keep: all of those on disk for a forced
  // scan, which started from none.
  const auto& started_from = force ? on_disk.state.entries : result.not_reused;

  // A cancelled run submits nothing, so it changes nothing that the next scan relies on.
  if (result.cancelled) {
    auto cache = cached_library(app, account);
    if (!cache) return std::move(cache).take_error();
    return ScanAnswer{output_of(result, std::move(*cache)), std::nullopt};
  }

  // Only the changes are sent when the state was last submitted for this account and for the
  // machine its library shows for this computer; to any other the service holds none of the
  // reused bundles, so everything is sent as a forced scan sends it.
  auto cached = core::cache::library_answer(app, account);
  const std::int32_t this_machine = cached && *cached ? machine_id_in(**cached, result) : 0;
  const bool state_is_theirs = account && this_machine != 0 && submitted_for &&
                               *submitted_for == core::SubmittedFor{*account, this_machine};
  bool full = force || !state_is_theirs;
  if (full && !force)
    std::fputs("[scan] scan state was submitted for another account or machine — full submission\n", stderr);

  // The cached library may be older than a loss at the service (this computer's machine
  // removed from another computer, made again, its records lost): a scan that found no change
  // asks the service's machine list, and one that sends its changes looks at the rebuilt
  // library; either sends everything when the service holds less than the state says it got.
  const auto identifiers = full ? std::unordered_set<std::string_view>() : known_identifiers(result);
  const char* const lost_at_service =
      "[scan] the service holds fewer of this computer's plug-ins than were submitted — full submission\n";
  if (!full && result.changed.empty() && result.removed.empty() &&
      machine_list_shows_a_loss(token, result, submitted_for->machine_id, identifiers.size())) {
    std::fputs(lost_at_service, stderr);
    full = true;
  }

  const bool change = !result.changed.empty() || !result.removed.empty() || full;
  if (!change) {
    // The held state is then the new one, for the next scan.
    const bool state_kept = state_unchanged(result, entries_on_disk);
    if (!state_kept) commit_state(app, started_from, result);
    record_paths(app, previous_paths, result);
    if (auto absent = absent_identifiers(previous_paths, result); !absent.empty())
      (void)core::plugin_paths::apply_scan_result(app, {}, absent, {});
    std::fputs("[scan] no delta — skipping backend submit & cache refresh\n", stderr);
    ScanOutput out = output_of(result, {});
    out.scanned_machine_id = this_machine;
    const bool state_was_held = on_disk.held;
    if (state_kept)
      hold_scan_state({core::ScanState{std::move(result.new_state), submitted_for}, std::move(on_disk.text),
                       on_disk.stamp});
    return ScanAnswer{std::move(out), std::move((**cached).text), state_kept && state_was_held};
  }

  // The places found are recorded now; the identifiers found gone leave the record only once
  // the service knows.
  (void)core::plugin_paths::apply_scan_result(app, result.new_paths, {}, result.new_pkg_checked);
  core::emit_scan_progress(app, {0, 0, "Отправка изменений на сервер…", "submitting"});
  auto submit_all = [&] {
    return api::scan_submit_full(token, result.machine_name, result.machine_model, scanner::all_items(result), true);
  };
  auto submitted = full ? submit_all()
                        : api::scan_submit_incremental(token, result.machine_name, result.machine_model,
                                                       result.changed, result.removed);
  if (!submitted) return std::move(submitted).take_error();

  auto rebuilt = library::build_cache_via_api(token, &app, app);
  if (!rebuilt) return std::move(rebuilt).take_error();
  if (!full && !library_holds_all(*rebuilt, submitted->machineId, identifiers)) {
    std::fputs(lost_at_service, stderr);
    auto resent = submit_all();
    if (!resent) return std::move(resent).take_error();
    submitted->added += resent->added;
    submitted->hiddenRemoved += resent->hiddenRemoved;
    rebuilt = library::build_cache_via_api(token, &app, app);
    if (!rebuilt) return std::move(rebuilt).take_error();
  }
  rebuilt->profile_id = account;
  if (auto saved = core::cache::save(app, *rebuilt); !saved) return std::move(saved).take_error();
  // The run counts as sent only now that the library the service holds after it is saved: a
  // rebuild that failed (or a process ended before this point) leaves the state the scan
  // started from, so the next scan sends the same again and answers the service's library
  // rather than the one cached before.
  Submission submission;
  if (account) submission.submitted_for = core::SubmittedFor{*account, submitted->machineId};
  commit_state(app, started_from, result, std::move(submission));
  std::vector<std::string> gone = absent_identifiers(force ? core::plugin_paths::load(app) : previous_paths, result);
  gone.insert(gone.end(), result.removed.begin(), result.removed.end());
  if (!gone.empty()) (void)core::plugin_paths::apply_scan_result(app, {}, gone, {});
  core::emit_scan_progress(app, {1, 1, "Готово", "done"});

  ScanOutput out = output_of(result, std::move(*rebuilt));
  out.added = static_cast<std::uint64_t>(submitted->added);
  out.scanned_machine_id = submitted->machineId;
  out.hidden_removed = submitted->hiddenRemoved;
  return ScanAnswer{std::move(out), std::nullopt};
}

// A scan leaves tens of megabytes free in the allocator's arenas (the store files parsed, the
// submission, the rebuilt library, the answer's text and its copies on the way to the page).
// They go back to the system a moment after the answer has been handed on, so that each
// further scan does not keep more of them. A scan that changed nothing and started from the
// held scan state leaves free only about what the next such scan takes again: that stays.
void release_memory_after_answer(const core::App& app) {
  app.executor.spawn_blocking([] {
    std::this_thread::sleep_for(kReleaseDelay);
    platform::release_free_memory();
  });
}

// The answer text, and whether the scan answered from the held records.
std::pair<core::Result<core::JsonText>, bool> answer_with(const core::App& app, bool force,
                                                          const scanner::ScanOptions& options) {
  auto scanned = run_scan_command(app, force, options);
  if (!scanned) return {std::move(scanned).take_error(), false};
  const bool from_held_records = scanned->from_held_records;
  const core::Json output = core::to_json(scanned->output);
  if (!scanned->held_library) return {core::JsonText{core::to_compact(output)}, from_held_records};
  // The output's members in their order, the held library text in place of its library,
  // written into room taken once: the answer runs to megabytes.
  const std::string& library = scanned->held_library->text();
  std::string head = "{", tail;  // the members up to the library's key, and those after it
  bool past_library = false;
  for (const auto& [key, value] : core::members(output)) {
    std::string member = core::to_compact(key) + ':';
    if (key != "cache") member += core::to_compact(value);
    if (past_library) {
      tail += ',' + member;
    } else {
      if (head.size() > 1) head += ',';
      head += member;
      past_library = key == "cache";
    }
  }
  tail += '}';
  std::string text;
  text.reserve(head.size() + library.size() + tail.size());
  text += head;
  text += library;
  text += tail;
  return {core::JsonText{std::move(text)}, from_held_records};
}

}  // namespace

core::Result<core::JsonText> scan_plugins(const core::App& app, std::optional<bool> force) {
  auto [answer, from_held_records] = answer_with(app, force.value_or(false), {});
  if (!from_held_records) release_memory_after_answer(app);
  return std::move(answer);
}

core::Result<core::JsonText> scan_answer_with(const core::App& app, bool force, const scanner::ScanOptions& options) {
  return answer_with(app, force, options).first;
}

core::Result<ScanOutput> scan_plugins_with(const core::App& app, bool force, const scanner::ScanOptions& options) {
  auto scanned = run_scan_command(app, force, options);
  if (!scanned) return std::move(scanned).take_error();
  if (scanned->held_library) {
    auto library = core::from_text<core::cache::CacheData>(scanned->held_library->text());
    if (!library) return std::move(library).take_error();
    scanned->output.cache = std::move(*library);
  }
  return std::move(scanned->output);
}

core::Status cancel_scan(const core::App& app) {
  cancel_flag(app).store(true, std::memory_order_relaxed);
  return {};
}

}  // namespace inventory
