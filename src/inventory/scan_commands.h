#pragma once
// The commands that run and stop a scan of this computer.

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/cache_records.h"
#include "core/json.h"
#include "core/progress.h"
#include "core/record.h"
#include "inventory/scanner.h"

namespace inventory {

struct ScanOutput {
  std::uint64_t total_scanned = 0;
  std::uint64_t added = 0;
  std::uint64_t errors = 0;
  std::int32_t scanned_machine_id = 0;
  bool cancelled = false;
  core::cache::CacheData cache;
  std::vector<core::SkippedItem> skipped_items;
  std::uint64_t from_cache = 0;
  std::uint64_t extracted = 0;
  std::int64_t hidden_removed = 0;
};

// Command: scans, saves what the scan found, submits the change and rebuilds the library, and
// answers the ScanOutput as JSON text. The new scan state and the dropping of the identifiers
// found gone wait until the library rebuilt after the submission is saved, so a run that was
// cancelled, or whose submission or rebuild failed, is sent again by the next scan. Everything is sent when the service holds fewer of this
// computer's plug-ins than the state was submitted with. A scan that changed nothing asks only
// the service's machine list, rewrites no file and answers the cached library's held text as
// its library.
core::Result<core::JsonText> scan_plugins(const core::App& app, std::optional<bool> force);
// The same with the engine's limits and pauses given.
core::Result<core::JsonText> scan_answer_with(const core::App& app, bool force, const scanner::ScanOptions& options);
// The same as a record.
core::Result<ScanOutput> scan_plugins_with(const core::App& app, bool force, const scanner::ScanOptions& options);

// Asks a running scan to stop at its next check.
core::Status cancel_scan(const core::App& app);

}  // namespace inventory

template <>
struct core::Record<inventory::ScanOutput> {
  using R = inventory::ScanOutput;
  static constexpr const char* name = "ScanOutput";
  static constexpr auto fields = std::make_tuple(
      required("total_scanned", &R::total_scanned), required("added", &R::added), required("errors", &R::errors),
      required("scanned_machine_id", &R::scanned_machine_id), required("cancelled", &R::cancelled),
      required("cache", &R::cache), required("skipped_items", &R::skipped_items),
      required("from_cache", &R::from_cache), required("extracted", &R::extracted),
      required("hidden_removed", &R::hidden_removed));
};
