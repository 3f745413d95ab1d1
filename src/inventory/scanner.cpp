#include "inventory/scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <unordered_set>

#include "core/machine_identity.h"
#include "inventory/extras.h"
#include "inventory/formats.h"
#include "inventory/read_ahead.h"
#include "inventory/waves_scanner.h"
#include "platform/os_error.h"

namespace inventory::scanner {
namespace {

namespace fs = std::filesystem;
using core::ScanPluginItem;

constexpr const char* kWavesVendorUrl = "https://www.waves.com";

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// Paths are joined as plain text: a walk meets tens of thousands of folders, and a path object
// splits its text into components each time it is made.
class Walk {
 public:
  // `on_bundle` is told of each bundle as it is found.
  explicit Walk(const fs::path& root, std::function<void(const std::string&)> on_bundle = {})
      : root_(root.native()), on_bundle_(std::move(on_bundle)) {}

  std::vector<std::string> run() {
    struct stat st;
    if (::stat(root_.c_str(), &st) != 0) {
      error(root_ + ": " + platform::os_error_text(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      error(root_ + ": " + platform::os_error_text(ENOTDIR));
    } else {
      descend(root_, FolderId{st.st_dev, st.st_ino});
    }
    log("[scan] " + platform_text(root_) + ": found " + std::to_string(found_.size()) + " bundles (" +
        std::to_string(errors_) + " walk errors)\n");
    flush();
    return std::move(found_);
  }

 private:
  static std::string platform_text(const std::string& bytes) {
    return platform::is_valid_utf8(bytes) ? bytes : platform::lossy_utf8(bytes);
  }

  // The walk's lines go out in their order, a block at a time: standard error is unbuffered,
  // and a write per bundle would cost a system call each.
  void log(const std::string& line) {
    lines_ += line;
    if (lines_.size() >= 32768) flush();
  }
  void flush() {
    std::fwrite(lines_.data(), 1, lines_.size(), stderr);
    lines_.clear();
  }

  void error(const std::string& text) {
    ++errors_;
    log("[scan] walk error in " + platform_text(root_) + ": " + platform::lossy_utf8(text) + "\n");
  }

  // The folders being walked, from the root down. A folder's identity is asked for only when
  // a link (or an entry of unknown kind) is met beneath it: only those can lead back to it.
  struct Ancestor {
    const std::string* folder;
    std::optional<FolderId> id;
  };

  bool is_ancestor(FolderId target) {
    for (Ancestor& ancestor : ancestors_) {
      if (!ancestor.id) {
        struct stat st;
        if (::stat(ancestor.folder->c_str(), &st) != 0) continue;
        ancestor.id = FolderId{st.st_dev, st.st_ino};
      }
      if (*ancestor.id == target) return true;
    }
    return false;
  }

  void descend(const std::string& folder, std::optional<FolderId> id) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      error(folder + ": " + platform::os_error_text(errno));
      return;
    }
    ancestors_.push_back({&folder, id});
    // The entries are read first so that only one listing is open per level at a time.
    std::vector<std::pair<std::string, unsigned char>> entries;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") entries.emplace_back(std::move(name), entry->d_type);
    }
    if (errno != 0) error(folder + ": " + platform::os_error_text(errno));
    ::closedir(dir);
    std::string child = folder;
    if (child.empty() || child.back() != '/') child += '/';
    const std::size_t base = child.size();
    for (const auto& [name, type] : entries) {
      if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
      child.resize(base);
      child += name;
      std::optional<FolderId> child_id;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st;
        if (::stat(child.c_str(), &st) != 0) {
          if (type == DT_LNK) error(child + ": " + platform::os_error_text(errno));
          continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        child_id = FolderId{st.st_dev, st.st_ino};
        if (is_ancestor(*child_id)) {
          error("file system loop found: " + child + " points to an ancestor");
          continue;
        }
      }
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) {
        lines_ += "[scan-bundle] ";
        if (platform::is_valid_utf8(child)) lines_ += child;
        else lines_ += platform::lossy_utf8(child);
        log("\n");
        found_.push_back(child);
        if (on_bundle_) on_bundle_(child);
      }
      descend(child, child_id);
    }
    ancestors_.pop_back();
  }

  std::string root_;
  std::function<void(const std::string&)> on_bundle_;
  std::vector<Ancestor> ancestors_;
  std::vector<std::string> found_;
  std::size_t errors_ = 0;
  std::string lines_;
};

std::uint64_t time_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtime);
}

std::string progress_name(const fs::path& bundle) {
  auto stem = file_stem_text(bundle);
  return stem ? *stem : "?";
}

void emit(const core::App& app, std::uint64_t current, std::uint64_t total, std::string name, const char* status) {
  core::emit_scan_progress(app, {current, total, std::move(name), status});
}

void append_unique_path(std::vector<core::PluginPath>& list, core::PluginPath place) {
  for (const core::PluginPath& p : list)
    if (p.path == place.path) return;
  list.push_back(std::move(place));
}

std::vector<waves_scanner::WavesPlugin> waves_on_blocking_pool(const core::App& app) {
  auto promise = std::make_shared<std::promise<std::vector<waves_scanner::WavesPlugin>>>();
  auto future = promise->get_future();
  app.executor.spawn_blocking([promise, &app] {
    try {
      promise->set_value(waves_scanner::scan_all(app.layout()));
    } catch (...) {
      promise->set_value({});
    }
  });
  return future.get();
}

// The tool lookup may end at the login shell, whose profile can take a second or more: it
// runs on the blocking pool while the walk goes on.
std::future<std::optional<fs::path>> start_tool_lookup(const core::App& app, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto future = promise->get_future();
  app.executor.spawn_blocking([promise, &app, limit] {
    try {
      promise->set_value(find_moduleinfotool(app.layout(), limit));
    } catch (...) {
      promise->set_value(std::nullopt);
    }
  });
  return future;
}

void waves_pass(const core::App& app, ScanResult& result, std::uint64_t n, const ScanOptions& options) {
  emit(app, n, n, "Scanning Waves plugins\u2026", "scanning");
  std::this_thread::sleep_for(options.pause);
  auto plugins = waves_on_blocking_pool(app);
  std::fprintf(stderr, "[scan] Waves: found %zu plugins\n", plugins.size());
  for (const auto& plugin : plugins) {
    ScanPluginItem item;
    item.name = plugin.name;
    item.vendor = "Waves Audio";
    item.vendor_url = kWavesVendorUrl;
    item.version = plugin.version;
    item.type = plugin.is_instrument ? "instrument" : "fx";
    if (!plugin.is_instrument) item.categories = std::vector<std::string>{"Other"};
    item.bundle_identifier = plugin.id;
    result.changed.push_back(item);
    result.new_paths[plugin.id] = {{kWavesLabel, plugin.path}};
  }
}

// The places of each plug-in found: its bundles' format places, then the "Extra" places
// recorded before; then the installer receipts of the identifiers not examined before.
void extras_pass(const core::App& app, ScanResult& result, const std::vector<std::string>& bundles,
                 const std::vector<const core::ScanStateEntry*>& entries, const core::PluginPaths& previous) {
  struct Found {
    std::size_t bundle;  // its place in `bundles`
    const std::string* id;
    std::vector<core::PluginPath> places;
    bool probe = false;
  };
  std::vector<Found> found;
  found.reserve(bundles.size());
  const SiblingIndex siblings(app.layout());
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    const core::ScanStateEntry* entry = entries[i];
    if (entry == nullptr || entry->plugins.empty() || !entry->plugins.front().bundle_identifier) continue;
    auto places = siblings.find_all_format_paths(bundles[i]);
    if (places.empty()) continue;
    found.push_back({i, &*entry->plugins.front().bundle_identifier, std::move(places)});
  }
  // The lists are made in the order of their identifiers, each bundle's after those of the
  // bundles before it with the same identifier, so that the records ordered by identifier
  // are each gone through once, from front to back.
  std::vector<std::size_t> order(found.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return *found[a].id < *found[b].id; });
  auto next = result.new_paths.begin();
  auto earlier = previous.paths.begin();
  auto checked = previous.pkg_checked.begin();
  for (std::size_t k : order) {
    Found& bundle = found[k];
    const std::string& id = *bundle.id;
    auto at = result.new_paths.try_emplace(next, id);
    next = std::next(at);
    auto& list = at->second;
    list.reserve(list.size() + bundle.places.size());
    for (auto& place : bundle.places) append_unique_path(list, std::move(place));
    while (earlier != previous.paths.end() && earlier->first < id) ++earlier;
    if (earlier != previous.paths.end() && earlier->first == id)
      for (const auto& place : earlier->second)
        if (place.format == kExtraLabel) append_unique_path(list, place);
    while (checked != previous.pkg_checked.end() && *checked < id) ++checked;
    bundle.probe = checked == previous.pkg_checked.end() || *checked != id;
  }
  std::vector<std::pair<fs::path, std::string>> probes;
  for (const Found& bundle : found)
    if (bundle.probe) probes.emplace_back(bundles[bundle.bundle], *bundle.id);
  if (!probes.empty())
    std::fprintf(stderr, "[scan] pkgutil pass: %zu new bundles to probe (others cached)\n", probes.size());
  std::uint64_t k = 0;
  for (const auto& [bundle, id] : probes) {
    ++k;
    emit(app, k, probes.size(), "Indexing " + progress_name(bundle) + " installer data\u2026", "refreshing");
    auto extras = find_pkg_extras_async(app, bundle);
    if (!extras.empty()) std::fprintf(stderr, "[scan] %s \u2192 %zu pkg extras found\n", id.c_str(), extras.size());
    result.new_pkg_checked.insert(id);
    auto& list = result.new_paths[id];
    for (const auto& extra : extras) append_unique_path(list, extra);
  }
}

// The keys of the previous state's entries, not reused, whose bundles the walk found again.
using EarlierFound = std::unordered_set<const std::string*>;

// The identifiers of the gone bundles that no bundle present carries any more: not in the new
// state, not among the Waves items, and not in the earlier entry of a present bundle that was
// not read again.
std::vector<std::string> removed_identifiers(const ScanResult& result, const EarlierFound& discovered) {
  std::vector<const core::ScanStateEntry*> gone;
  for (const auto& [key, entry] : result.not_reused)
    if (discovered.count(&key) == 0) gone.push_back(&entry);
  if (gone.empty()) return {};
  std::unordered_set<std::string> carried;
  for (const auto& [key, entry] : result.new_state)
    for (const auto& item : entry.plugins)
      if (item.bundle_identifier) carried.insert(*item.bundle_identifier);
  for (const auto& item : result.changed)
    if (item.bundle_identifier) carried.insert(*item.bundle_identifier);
  for (const auto& [key, entry] : result.not_reused)
    if (discovered.count(&key) != 0 && result.new_state.count(key) == 0)
      for (const auto& item : entry.plugins)
        if (item.bundle_identifier) carried.insert(*item.bundle_identifier);
  std::vector<std::string> removed;
  for (const core::ScanStateEntry* entry : gone) {
    for (const auto& item : entry->plugins) {
      if (!item.bundle_identifier || carried.count(*item.bundle_identifier) != 0) continue;
      if (std::find(removed.begin(), removed.end(), *item.bundle_identifier) == removed.end())
        removed.push_back(*item.bundle_identifier);
    }
  }
  return removed;
}

}  // namespace

std::vector<fs::path> find_vst3_bundles(const fs::path& root) {
  auto found = Walk(root).run();
  return {found.begin(), found.end()};
}

std::uint64_t bundle_time(const platform::Layout& layout, const std::string& bundle_text) {
  std::uint64_t latest = core::scan_state::bundle_mtime(bundle_text);
  if (!layout.linux_bundle_times) return latest;
  const fs::path bundle(bundle_text);
  // Every file the metadata readers take anything from, and the two folders that hold them,
  // whose times change when one of those files appears, goes or is replaced by a rename.
  const fs::path contents = bundle / "Contents";
  const fs::path resources = contents / "Resources";
  for (const fs::path& path : {contents, resources, resources / "moduleinfo.json", contents / "moduleinfo.json",
                               resources / "manifest.json"})
    latest = std::max(latest, time_of(path));
  // The per-architecture folders with the module the SDK's tool reads.
  const std::string module_name = bundle.stem().string() + ".so";
  if (DIR* dir = ::opendir(contents.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.size() > 6 && name.substr(name.size() - 6) == "-linux") {
        latest = std::max(latest, time_of(contents / name));
        latest = std::max(latest, time_of(contents / name / module_name));
      }
    }
    ::closedir(dir);
  }
  return latest;
}

std::uint64_t bundle_time(const platform::Layout& layout, const fs::path& bundle) {
  return bundle_time(layout, bundle.native());
}

std::vector<core::ScanPluginItem> all_items(const ScanResult& result) {
  std::vector<core::ScanPluginItem> items;
  for (const auto& [key, entry] : result.new_state)
    if (result.read_now.count(key) == 0) items.insert(items.end(), entry.plugins.begin(), entry.plugins.end());
  items.insert(items.end(), result.changed.begin(), result.changed.end());
  return items;
}

ScanResult run_scan(const core::App& app, core::ScanState previous, const core::PluginPaths& previous_paths,
                    const std::atomic<bool>& cancel, const ScanOptions& options) {
  const platform::Layout& layout = app.layout();
  ScanResult result;
  auto tool_lookup = start_tool_lookup(app, options.limits.tool);
  result.machine_name = core::machine_identity::machine_name(app);
  result.machine_model = core::machine_identity::machine_model(app);

  // Discovery, and the reuse test of each bundle as the walk finds it: the bundles to extract
  // are read ahead on the blocking pool from then on (their time, then their module
  // information, so a change made meanwhile shows at the next scan).
  std::vector<std::string> bundles;
  std::vector<const core::ScanStateEntry*> entries;  // each bundle's new-state entry, once known
  std::vector<std::size_t> extracted_at;             // the extraction list's places in `bundles`
  EarlierFound discovered;
  std::vector<const core::ScanStateEntry*> reused_entries;
  std::vector<fs::path> to_extract;
  ReadAhead ahead(app);
  auto reuse_test = [&](const std::string& bundle) {
    const bool plain = platform::is_valid_utf8(bundle);
    const std::string lossy = plain ? std::string() : platform::lossy_utf8(bundle);
    const std::string& key = plain ? bundle : lossy;
    // Only a bundle read before needs its time here; the loop takes it for the others. It is
    // reused only while its time is the one recorded: a copy of an older version keeps its
    // older times, so a time that went back is a change too.
    auto earlier = previous.entries.find(key);
    bool reused = false;
    if (earlier != previous.entries.end()) {
      const std::uint64_t m = bundle_time(layout, bundle);
      reused = m != 0 && earlier->second.mtime == m;
    }
    if (reused) {
      reused_entries.push_back(&earlier->second);
      entries.push_back(&earlier->second);
      ++result.from_cache;
    } else {
      if (earlier != previous.entries.end()) discovered.insert(&earlier->first);
      extracted_at.push_back(entries.size());
      entries.push_back(nullptr);
      to_extract.emplace_back(bundle);
      ahead.add(to_extract.back());
    }
  };
  for (const fs::path& root : vst3_roots(layout)) {
    auto found = Walk(root, reuse_test).run();
    bundles.insert(bundles.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // The previous state less the entries not reused is the new state so far; those go aside.
  std::sort(reused_entries.begin(), reused_entries.end());
  for (auto it = previous.entries.begin(); it != previous.entries.end();) {
    auto next = std::next(it);
    if (!std::binary_search(reused_entries.begin(), reused_entries.end(), &it->second))
      result.not_reused.insert(result.not_reused.end(), previous.entries.extract(it));
    it = next;
  }
  result.new_state = std::move(previous.entries);
  ahead.close();
  result.total = bundles.size();
  const std::uint64_t n = to_extract.size();
  std::fprintf(stderr, "[scan] %llu bundles total, %llu unchanged (from cache), %llu need extraction\n",
               static_cast<unsigned long long>(result.total), static_cast<unsigned long long>(result.from_cache),
               static_cast<unsigned long long>(n));

  const auto tool = tool_lookup.get();
  std::fprintf(stderr, "[scan] moduleinfotool: %s\n", tool ? display_text(*tool).c_str() : "<NOT FOUND>");

  auto finish = [&] {
    result.errors = result.skipped.size();
    result.removed = removed_identifiers(result, discovered);
  };

  for (std::uint64_t i = 0; i < n; ++i) {
    if (cancel.load(std::memory_order_relaxed)) {
      emit(app, i, n, "Cancelled", "done");
      result.cancelled = true;
      result.extracted = i;
      finish();
      result.new_paths.clear();
      result.new_pkg_checked.clear();
      return result;
    }
    const fs::path& bundle = to_extract[i];
    const std::string name = progress_name(bundle);
    const std::string key = display_text(bundle);
    emit(app, i + 1, n, name, "scanning");
    std::this_thread::sleep_for(options.pause);

    SourcesOutcome outcome = read_sources(app, bundle, tool, options.limits, ahead.reading(i));
    if (outcome.end == SourcesOutcome::End::timed_out) {
      ahead.replace_if_stuck(i);
      result.skipped.push_back({name, "timeout (15s)"});
      continue;
    }
    const std::uint64_t m = ahead.mtime(i);
    if (outcome.end == SourcesOutcome::End::nothing) {
      result.skipped.push_back({name, kNoSources});
      continue;
    }
    if (auto source = apply_identity(outcome.data, bundle))
      std::fprintf(stderr, "[scan] %s \u2192 no CFBundleIdentifier, synthetic id from filename '%s': %s\n",
                   outcome.data.name.c_str(), source->c_str(), outcome.data.bundle_id->c_str());
    auto items = classify(outcome.data);
    if (!items) {
      result.skipped.push_back({outcome.data.name, items.error()});
      result.new_state[key] = {m, {}};
      result.read_now.insert(key);
      continue;
    }
    result.changed.insert(result.changed.end(), items->begin(), items->end());
    result.new_state[key] = {m, std::move(*items)};
    result.read_now.insert(key);
  }
  result.extracted = n;
  if (!cancel.load(std::memory_order_relaxed)) waves_pass(app, result, n, options);
  emit(app, n, n, "Done", "done");
  for (std::uint64_t i = 0; i < n; ++i)
    if (auto entry = result.new_state.find(display_text(to_extract[i])); entry != result.new_state.end())
      entries[extracted_at[i]] = &entry->second;
  extras_pass(app, result, bundles, entries, previous_paths);
  finish();
  return result;
}

}  // namespace inventory::scanner
