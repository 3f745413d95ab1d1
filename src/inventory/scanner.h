#pragma once
// The scan engine: finds this computer's VST3 bundles, reuses what it read earlier from every
// bundle whose time is still the one recorded, reads the others one by one with a progress event each, runs
// the Waves and installer-extras passes and answers one result. It writes no file and sends
// no request; the scan command does both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/plugin_paths.h"
#include "core/progress.h"
#include "core/scan_state.h"
#include "inventory/metadata.h"

namespace inventory::scanner {

struct ScanResult {
  std::vector<core::SkippedItem> skipped;
  std::vector<core::ScanPluginItem> changed;    // read now, then Waves
  std::vector<std::string> removed;             // identifiers no present bundle carries any more
  std::string machine_name;
  std::string machine_model;
  core::plugin_paths::PathLists new_paths;
  std::set<std::string> new_pkg_checked;
  std::uint64_t total = 0;
  std::uint64_t errors = 0;
  std::uint64_t from_cache = 0;
  std::uint64_t extracted = 0;
  bool cancelled = false;
  std::map<std::string, core::ScanStateEntry> new_state;
  std::set<std::string> read_now;  // the keys of the new state's entries made in this run
  // The previous state's entries that were not reused: those of bundles gone, changed or not
  // read again.
  std::map<std::string, core::ScanStateEntry> not_reused;
};

// Every plug-in the scan knows on this computer: the items of the reused bundles, then those
// read in this run in discovery order, then the Waves items.
std::vector<core::ScanPluginItem> all_items(const ScanResult& result);

struct ScanOptions {
  Limits limits;
  std::chrono::milliseconds pause{2};  // before each bundle's extraction and the Waves pass
};

// Every folder named "*.vst3" under the root, depth first in listing order, links followed,
// inside bundles too; unreadable entries and link loops are logged as walk errors.
std::vector<std::filesystem::path> find_vst3_bundles(const std::filesystem::path& root);

// The bundle's change time (whole seconds): its property list, MacOS folder and itself; on a
// layout of Linux bundles also every file the metadata readers take from (both module
// information files, the manifest), the "Contents" and "Contents/Resources" folders, and the
// per-architecture folders with the module in each.
std::uint64_t bundle_time(const platform::Layout& layout, const std::filesystem::path& bundle);
std::uint64_t bundle_time(const platform::Layout& layout, const std::string& bundle);

// `cancel` is read before each bundle's extraction (a set flag ends the run as cancelled) and
// once after the loop (a set flag leaves out the Waves pass only). The previous state is taken
// over: the entries of the bundles reused move into the new state, the others are handed back
// as `not_reused`.
ScanResult run_scan(const core::App& app, core::ScanState previous, const core::PluginPaths& previous_paths,
                    const std::atomic<bool>& cancel, const ScanOptions& options = {});

}  // namespace inventory::scanner
