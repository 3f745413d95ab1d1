#pragma once
// The payload of the `scan_progress` event, emitted by scans and by the library rebuild that
// a scan runs, and the record of a bundle a scan passed over.

#include <cstdint>
#include <string>

#include "core/app.h"
#include "core/record.h"

namespace core {

inline constexpr const char* kScanProgressEvent = "scan_progress";

struct ScanProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string name;
  std::string status;  // "scanning", "refreshing", "submitting" or "done"
};

// One bundle a scan passed over, with the reason.
struct SkippedItem {
  std::string name;
  std::string reason;

  bool operator==(const SkippedItem&) const = default;
};

// Broadcasts one `scan_progress` event; a failed emission is ignored.
void emit_scan_progress(const App& app, const ScanProgress& progress);

}  // namespace core

template <>
struct core::Record<core::ScanProgress> {
  static constexpr const char* name = "ScanProgress";
  static constexpr auto fields = std::make_tuple(
      required("current", &ScanProgress::current), required("total", &ScanProgress::total),
      required("name", &ScanProgress::name), required("status", &ScanProgress::status));
};

template <>
struct core::Record<core::SkippedItem> {
  static constexpr const char* name = "SkippedItem";
  static constexpr auto fields =
      std::make_tuple(required("name", &SkippedItem::name), required("reason", &SkippedItem::reason));
};
