#include "core/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Whether every byte sequence of `text` is a whole UTF-8 character.
bool whole_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

TEST(LogText, KeepsAShortTextAndCutsALongOneWholeCharactersFirst) {
  const std::string at_limit(core::kLogTextBytes, 'a');
  EXPECT_EQ(core::log_text(at_limit), at_limit);
  EXPECT_EQ(core::log_text(""), "");

  const std::string huge(10 * 1024 * 1024, 'x');
  const std::string cut = core::log_text(huge);
  EXPECT_LE(cut.size(), core::kLogTextBytes);
  EXPECT_EQ(cut, std::string(core::kLogTextBytes - 3, 'x') + "…");

  // Three-byte characters whose boundary does not meet the limit: the last one that does not
  // fit whole is left out, never split.
  std::string wide;
  while (wide.size() < core::kLogTextBytes + 10) wide += "€";
  for (std::size_t limit : {10u, 11u, 12u, 4000u}) {
    SCOPED_TRACE(limit);
    const std::string shown = core::log_text("a" + wide, limit);
    EXPECT_LE(shown.size(), limit);
    EXPECT_TRUE(whole_utf8(shown));
    EXPECT_EQ(shown.substr(shown.size() - 3), "…");
  }
}

}  // namespace
