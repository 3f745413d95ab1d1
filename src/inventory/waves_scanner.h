#pragma once
// Waves plug-ins, found by their own rules in the Waves folder's "Plug-Ins V*" roots.

#include <optional>
#include <string>
#include <vector>

#include "platform/layout.h"

namespace inventory::waves_scanner {

struct WavesPlugin {
  std::string id;  // the bundle identifier without its trailing version parts
  std::string name;
  std::string path;  // display text of the bundle's path
  std::optional<std::string> version;
  bool is_instrument = false;

  bool operator==(const WavesPlugin&) const = default;
};

// One record per distinct plug-in (the first bundle met wins), in no defined order. Blocking;
// never fails.
std::vector<WavesPlugin> scan_all(const platform::Layout& layout);

// The identifier and name rules, for tests and callers that read one bundle.
std::string plugin_id(const std::string& bundle_identifier);
std::string display_name(const std::string& bundle_name);

}  // namespace inventory::waves_scanner
