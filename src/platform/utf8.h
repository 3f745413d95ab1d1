#pragma once
// UTF-8 text as the system's tools and files give it.

#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

// Well-formed UTF-8 text without its leading and trailing Unicode white space (line ends,
// no-break spaces, ideographic spaces and the rest of the White_Space property).
std::string_view trim_whitespace(std::string_view text);

// Whether the two texts are equal, ASCII letters compared without their case.
bool equal_ascii_folded(std::string_view a, std::string_view b);

}  // namespace platform
