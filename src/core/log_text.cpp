#include "core/log_text.h"

namespace core {

std::string log_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  static constexpr std::string_view kEllipsis = "…";
  std::size_t end = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
  // Never end inside a character: back off over its continuation bytes to its first byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string cut(text.substr(0, end));
  cut += kEllipsis;
  return cut;
}

}  // namespace core
