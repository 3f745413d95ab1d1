// The JSON text reader on arbitrary bytes: it either refuses the text or gives a value that
// both writers write and that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string mended = core::lossy_utf8(text);
  if (!core::is_valid_utf8(mended)) std::abort();
  if (core::is_valid_utf8(text) != (mended == text)) std::abort();

  auto parsed = core::parse_json(text);

  // A list read one element at a time hands over the whole reader's elements, in order.
  struct Unbounded final : core::MemoryGauge {
    bool take(std::size_t) override { return true; }
  } unbounded;
  std::vector<std::string> elements;
  auto listed = core::parse_json_elements(text, unbounded, [&](core::Json&& element, std::size_t) {
    elements.push_back(core::to_compact(element));
    return true;
  });
  if (parsed && parsed->is_array()) {
    if (!listed || elements.size() != parsed->size()) std::abort();
    for (std::size_t i = 0; i < elements.size(); ++i)
      if (elements[i] != core::to_compact((*parsed)[i])) std::abort();
  }
  if (listed && parsed && !parsed->is_array()) std::abort();

  if (!parsed) return 0;
  const std::string compact = core::to_compact(*parsed);
  auto again = core::parse_json(compact);
  if (!again || core::to_compact(*again) != compact) std::abort();
  auto pretty = core::parse_json(core::to_pretty(*parsed));
  if (!pretty || core::to_compact(*pretty) != compact) std::abort();
  core::to_compact(core::without_duplicates(*parsed));
  return 0;
}
