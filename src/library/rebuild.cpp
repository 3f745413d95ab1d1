#include "library/rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "api/reply_budget.h"
#include "api/token_gate.h"
#include "core/cache.h"
#include "core/clock.h"
#include "core/machine_identity.h"
#include "core/plugin_paths.h"
#include "core/progress.h"
#include "library/service.h"

namespace library {
namespace {

using Plugins = std::vector<core::cache::Plugin>;

constexpr const char* kStartText = "Обновление каталога…";
constexpr const char* kLoadedText = "Загружено {}/{}";
constexpr const char* kSavingText = "Сохранение кэша…";

void progress_event(const core::App* progress, std::uint64_t current, std::uint64_t total, std::string name) {
  if (progress) core::emit_scan_progress(*progress, {current, total, std::move(name), "refreshing"});
}

// Runs `work` on the blocking pool, so that waiting for it never holds up a worker that the
// work itself might need. An exception, or a task dropped unrun, ends the future abnormally.
template <class T, class F>
std::future<T> run_blocking(const core::App& app, F work) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  try {
    app.executor.spawn_blocking([promise, work = std::move(work)]() mutable {
      try {
        promise->set_value(work());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
  return future;
}

// The value of a finished task, or "join error: {}" when it ended abnormally.
template <class T>
core::Result<T> join(std::future<core::Result<T>>& task) {
  try {
    return task.get();
  } catch (const std::exception& e) {
    return core::err(fmt::format("join error: {}", e.what()));
  } catch (...) {
    return core::err("join error: task failed");
  }
}

// The per-machine plug-in fetches of one rebuild, at most kFetchesAtOnce at a time: a few
// runners on the blocking pool take the machines in list order, one after another, so that an
// account of thousands of slow machines holds a handful of threads instead of every one the
// pool may start, and other commands still find room. Results are taken in list order; once
// the rebuild stops taking them (a failure), the runners start no further machine. The lists'
// memory stays held from the reply budget until the fetches end with the rebuild, so that
// the lists of the machines already taken count against what later replies may take.
class MachineFetches {
 public:
  static constexpr std::size_t kFetchesAtOnce = 16;

  MachineFetches(const core::App& app, const std::string& token, const std::vector<Machine>& machines)
      : shared_(std::make_shared<Shared>(token, machines)) {
    std::size_t runners = std::min(kFetchesAtOnce, machines.size());
    for (std::size_t r = 0; r < runners; ++r) {
      try {
        app.executor.spawn_blocking([shared = shared_] { shared->run(); });
        ++started_;
      } catch (const std::exception& e) {
        start_error_ = e.what();
      }
    }
  }
  ~MachineFetches() { shared_->stopped = true; }
  MachineFetches(const MachineFetches&) = delete;
  MachineFetches& operator=(const MachineFetches&) = delete;

  // The k-th machine's plug-ins, once fetched; "join error: {}" when its fetch ended
  // abnormally or no runner could be started.
  core::Result<Plugins> take(std::size_t k) {
    if (started_ == 0) return core::err(fmt::format("join error: {}", start_error_));
    return join(shared_->results[k]);
  }

 private:
  struct Shared {
    Shared(const std::string& token, const std::vector<Machine>& machines) : token(token) {
      ids.reserve(machines.size());
      for (const auto& machine : machines) ids.push_back(machine.id);
      promises.resize(ids.size());
      held.resize(ids.size());
      results.reserve(ids.size());
      for (auto& promise : promises) results.push_back(promise.get_future());
    }
    void run() {
      for (std::size_t k = next++; k < ids.size() && !stopped; k = next++) {
        try {
          promises[k].set_value(service::get_plugins(token, ids[k], &held[k]));
        } catch (...) {
          promises[k].set_exception(std::current_exception());
        }
      }
    }

    const std::string token;
    std::vector<std::int32_t> ids;
    std::vector<std::promise<core::Result<Plugins>>> promises;
    std::vector<api::Lease> held;  // each machine's list, written by the runner that fetches it
    std::vector<std::future<core::Result<Plugins>>> results;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
  };

  std::shared_ptr<Shared> shared_;
  std::size_t started_ = 0;
  std::string start_error_ = "no task could be started";
};

// The formats of this computer's plug-ins: the recorded labels, each once, byte-wise sorted.
void merge_recorded_formats(Plugins& plugins, const core::PluginPaths& recorded) {
  for (auto& plugin : plugins) {
    if (!plugin.bundle_identifier) continue;
    auto found = recorded.paths.find(*plugin.bundle_identifier);
    if (found == recorded.paths.end() || found->second.empty()) continue;
    std::set<std::string> labels;
    for (const auto& place : found->second) labels.insert(place.format);
    plugin.formats.assign(labels.begin(), labels.end());
  }
}

}  // namespace

core::Result<core::cache::CacheData> build_cache_via_api(const std::string& token, const core::App* progress,
                                                      const core::App& app) {
  progress_event(progress, 0, 0, kStartText);

  auto favorites_task = run_blocking<core::Result<std::vector<std::string>>>(app, [token] { return service::get_favorites(token); });
  auto machines = service::get_machines(token);
  auto favorites = join(favorites_task);
  if (!machines) return std::move(machines).take_error();
  std::unordered_set<std::string> favorite_names;
  if (favorites) favorite_names.insert(favorites->begin(), favorites->end());

  const core::PluginPaths recorded = core::plugin_paths::load(app);
  const std::string this_name = core::machine_identity::machine_name(app);
  const std::string this_model = core::machine_identity::machine_model(app);

  const std::size_t total = machines->size();
  MachineFetches fetches(app, token, *machines);

  core::cache::CacheData library;
  library.machines.reserve(total);
  for (std::size_t k = 0; k < total; ++k) {
    auto plugins = fetches.take(k);
    if (!plugins) return std::move(plugins).take_error();
    progress_event(progress, k + 1, total, fmt::format(kLoadedText, k + 1, total));

    Machine& machine = (*machines)[k];
    if (!favorite_names.empty()) {
      for (auto& plugin : *plugins)
        if (favorite_names.count(plugin.name) != 0) plugin.is_favorite = true;
    }
    if (machine.name == this_name && machine.model == this_model) merge_recorded_formats(*plugins, recorded);
    library.machines.push_back({machine.id, std::move(machine.name), std::move(machine.model), std::move(*plugins)});
  }

  progress_event(progress, total, total, kSavingText);
  library.synced_at = core::now_secs();
  return library;
}

core::Result<core::cache::CacheData> sync_from_db(const core::App& app) {
  auto signed_in = api::require_sign_in(app);
  if (!signed_in) return std::move(signed_in).take_error();
  auto library = build_cache_via_api(signed_in->token, nullptr, app);
  if (!library) return library;
  library->profile_id = signed_in->account;
  if (auto saved = core::cache::save(app, *library); !saved) return std::move(saved).take_error();
  return library;
}

}  // namespace library
