#pragma once
// Unicode rules of the bundle readers: white space, letters and digits, lower case.

#include <string>
#include <string_view>
#include <vector>

namespace inventory::text {

// Each code point by its own full lower-case mapping (no context, so a final sigma stays σ).
std::string full_lowercase(std::string_view utf8);
// Only the alphanumeric code points (Alphabetic, or a number of kind Nd, Nl or No).
std::string alphanumerics(std::string_view utf8);
// The non-empty words between runs of Unicode white space.
std::vector<std::string> split_whitespace(std::string_view utf8);
// Without leading and trailing Unicode white space.
std::string trim(std::string_view utf8);
// Without trailing Unicode white space.
std::string trim_end(std::string_view utf8);
// Without leading code points that are Unicode white space or `also`.
std::string_view trim_start_space_and(std::string_view utf8, char also);
// True for digits with an optional leading "+" whose value fits an unsigned 32-bit number.
bool is_u32(std::string_view part);
// The text split at every occurrence of `separator`.
std::vector<std::string> split(std::string_view text, char separator);

inline bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

}  // namespace inventory::text
