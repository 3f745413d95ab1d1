/*
 * Decodes UTF-8 one code point at a time and builds the text helpers on that walk. The functions
 * that filter, split or trim use the decoded value only to decide and then copy the original bytes
 * by their offsets, while lower-casing encodes its output afresh. The number test and the plain
 * split work on single bytes instead.
 */
#include "inventory/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "platform/utf8.h"

namespace inventory::text {
namespace {

// Calls `fn(code_point, begin, end)` for every code point; ill-formed bytes give U+FFFD.
template <class F>
void each_code_point(std::string_view s, F fn) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < length) {
    // U8_NEXT moves i past at least one byte even on ill-formed input, so the loop ends, and begin
    // to i spans exactly the bytes read.
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    fn(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

void append_utf8(std::string& out, UChar32 c) {
  char buffer[4];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string full_lowercase(std::string_view utf8) {
  std::string out;
  each_code_point(utf8, [&](UChar32 c, std::size_t, std::size_t) {
    // A code point above U+FFFF needs two UTF-16 units, and a mapping can be longer than its
    // source: U+0130 becomes "i" plus U+0307.
    UChar source[2];
    std::int32_t source_length = 0;
    [[maybe_unused]] UBool error = false;
    U16_APPEND(source, source_length, 2, c, error);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = u_strToLower(lowered, 8, source, source_length, "", &status);
    // A code point that can't be mapped goes out unchanged rather than being lost.
    if (U_FAILURE(status)) {
      append_utf8(out, c);
      return;
    }
    for (std::int32_t i = 0; i < n;) {
      UChar32 l;
      U16_NEXT(lowered, i, n, l);
      append_utf8(out, l);
    }
  });
  return out;
}

std::string alphanumerics(std::string_view utf8) {
  std::string out;
  each_code_point(utf8, [&](UChar32 c, std::size_t begin, std::size_t end) {
    const auto kind = u_charType(c);
    // Ill-formed bytes arrive as U+FFFD, which is in none of these classes, so they are dropped.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || kind == U_DECIMAL_DIGIT_NUMBER || kind == U_LETTER_NUMBER ||
        kind == U_OTHER_NUMBER)
      out.append(utf8.substr(begin, end - begin));
  });
  return out;
}

std::vector<std::string> split_whitespace(std::string_view utf8) {
  std::vector<std::string> words;
  std::string word;
  each_code_point(utf8, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (u_isUWhiteSpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // The word was moved from, so it is cleared before it is used again.
      word.clear();
    } else {
      word.append(utf8.substr(begin, end - begin));
    }
  });
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string trim(std::string_view utf8) { return std::string(platform::trim_whitespace(utf8)); }

std::string trim_end(std::string_view utf8) {
  // The end of the last code point that isn't white space; it stays 0 for blank text, which gives
  // an empty result.
  std::size_t keep = 0;
  each_code_point(utf8, [&](UChar32 c, std::size_t, std::size_t end) {
    if (!u_isUWhiteSpace(c)) keep = end;
  });
  return std::string(utf8.substr(0, keep));
}

std::string_view trim_start_space_and(std::string_view utf8, char also) {
  // Stays at the end when everything is stripped, giving an empty view. The result points into the
  // caller's text, which must outlive it.
  std::size_t start = utf8.size();
  bool done = false;
  each_code_point(utf8, [&](UChar32 c, std::size_t begin, std::size_t) {
    if (done) return;
    if (c == static_cast<unsigned char>(also) || u_isUWhiteSpace(c)) return;
    start = begin;
    done = true;
  });
  return utf8.substr(start);
}

bool is_u32(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return false;
  std::uint64_t value = 0;
  for (char ch : part) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Testing after each digit keeps value small enough that the next multiplication can't
    // overflow 64 bits, however long the text is.
    if (value > 4294967295ull) return false;
  }
  return true;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The rest is added even when empty, so there is at least one part: "" gives one empty part
      // and "a..b" split at dots gives "a", "" and "b".
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace inventory::text
