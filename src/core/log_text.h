#pragma once
// Texts from outside (a service's error, an address the page asked for) as the back end's log
// lines write them: at most a few thousand bytes, so that an error of megabytes is not written
// as a line of its size.

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::size_t kLogTextBytes = 4000;

// `text` when it is at most `limit` bytes long, else its beginning, cut before a character
// that would not fit whole (UTF-8), followed by "…".
std::string log_text(std::string_view text, std::size_t limit = kLogTextBytes);

}  // namespace core
