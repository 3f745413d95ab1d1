/*
 * Checks, repairs, trims and compares UTF-8 text without relying on the locale. One sequence
 * reader decides what is well formed for the first three of these; validation stops at its first
 * failure, while repair replaces the bad bytes and goes on.
 */
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// Length of the well-formed sequence starting at p, or 0 with `bad` set to the length of the
// maximal invalid subpart.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left, std::size_t& bad) {
  unsigned char c = p[0];
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // The narrowed second byte refuses overlong forms (after E0 and F0), surrogates (after ED) and
    // values above U+10FFFF (after F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    unsigned char b = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // The bytes so far form a valid prefix. For E2 82 41 this ends at 2, so lossy_utf8 writes one
    // replacement for E2 82 and keeps the 41.
    bad = i + 1;
  }
  return need;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at p.
char32_t decode(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  // The shift strips the length marker: for E2 82 AC the mask is 0x0F, leaving 2, and the two
  // following bytes bring it to 0x20AC.
  char32_t c = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: paths and the stores' text are mostly ASCII.
    std::uint64_t word;
    // Copied with memcpy because p + i may be unaligned; the mask tests the top bit of all eight
    // bytes, so byte order does not matter.
    if (i + sizeof word <= bytes.size() && (std::memcpy(&word, p + i, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
      i += sizeof word;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence(p + i, bytes.size() - i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t n = utf8_sequence(p + i, bytes.size() - i, bad);
    if (n == 0) {
      // U+FFFD in UTF-8. bad is at least 1, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0, end = text.size(), bad = 0;
  while (begin < end) {
    std::size_t n = utf8_sequence(p + begin, end - begin, bad);
    // A malformed byte counts as text and ends the trimming.
    if (n == 0 || !is_white_space(decode(p + begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (p[start] & 0xC0) == 0x80) --start;
    std::size_t n = utf8_sequence(p + start, end - start, bad);
    // The sequence must reach exactly to end: after a space, a stray continuation byte gives n = 1
    // for two bytes, and both are kept.
    if (n != end - start || !is_white_space(decode(p + start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Folds only A to Z; other bytes must match exactly, so "É" and "é" differ.
bool equal_ascii_folded(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace platform
