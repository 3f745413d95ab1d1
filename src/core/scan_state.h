#pragma once
// The scan state: for every bundle a scan has read, when it last changed and the plug-in
// items read from it. Kept in "scan_state.json" in the application data folder.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.h"
#include "core/scan_plugin_item.h"

namespace core::scan_state {

struct ScanStateEntry {
  std::uint64_t mtime = 0;  // whole Unix seconds, as bundle_mtime gave it
  std::vector<ScanPluginItem> plugins;

  bool operator==(const ScanStateEntry&) const = default;
};

struct ScanState {
  std::map<std::string, ScanStateEntry> entries;  // keyed by the bundle's full path as text

  bool operator==(const ScanState&) const = default;
};

}  // namespace core::scan_state

namespace core {
using scan_state::ScanState;
using scan_state::ScanStateEntry;
}  // namespace core

template <>
struct core::Record<core::ScanStateEntry> {
  static constexpr const char* name = "ScanStateEntry";
  static constexpr auto fields = std::make_tuple(required("mtime", &core::ScanStateEntry::mtime),
                                                 required("plugins", &core::ScanStateEntry::plugins));
};

template <>
struct core::Record<core::ScanState> {
  static constexpr const char* name = "ScanState";
  static constexpr auto fields = std::make_tuple(required("entries", &core::ScanState::entries));
};
