// The record reader on arbitrary bytes, as every local store and command argument reads
// them: each record either refuses the text or gives a record whose written form reads back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/auth_store.h"
#include "core/cache_records.h"
#include "core/plugin_paths.h"
#include "core/profile.h"
#include "core/record.h"
#include "core/scan_state.h"
#include "core/settings.h"

namespace {

template <class T>
void read_as(std::string_view text) {
  auto record = core::from_text<T>(text);
  if (!record) return;
  const std::string written = core::to_pretty(core::to_json(*record));
  auto again = core::from_text<T>(written);
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<core::Settings>(text);
  read_as<core::AuthState>(text);
  read_as<core::ScanState>(text);
  read_as<core::cache::CacheData>(text);
  read_as<core::PluginPaths>(text);
  read_as<core::Profile>(text);
  read_as<core::ScanPluginItem>(text);
  return 0;
}
