// The JSON text reader on arbitrary bytes: it either refuses the text or gives a value that
// both writers write and that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string mended = core::lossy_utf8(text);
  if (!core::is_valid_utf8(mended)) std::abort();
  if (core::is_valid_utf8(text) != (mended == text)) std::abort();

  auto parsed = core::parse_json(text);
  if (!parsed) return 0;
  const std::string compact = core::to_compact(*parsed);
  auto again = core::parse_json(compact);
  if (!again || core::to_compact(*again) != compact) std::abort();
  auto pretty = core::parse_json(core::to_pretty(*parsed));
  if (!pretty || core::to_compact(*pretty) != compact) std::abort();
  core::to_compact(core::without_duplicates(*parsed));
  return 0;
}
