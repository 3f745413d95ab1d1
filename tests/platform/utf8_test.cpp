#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The validity test reads ASCII eight bytes at a time: a fault at any place of a word, after
// one or more words, or at the very end is still found.
TEST(Utf8, ValidityAtEveryPlaceOfAWord) {
  const std::string ascii = "/Library/Audio/Plug-Ins/VST3/Vendor/";  // 36 bytes
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
    SCOPED_TRACE(at);
    EXPECT_TRUE(platform::is_valid_utf8(head + tail));
    EXPECT_TRUE(platform::is_valid_utf8(head + "\xC3\xA9" + tail));       // é
    EXPECT_TRUE(platform::is_valid_utf8(head + "\xE2\x80\xA6" + tail));   // …
    EXPECT_FALSE(platform::is_valid_utf8(head + "\xFF" + tail));
    EXPECT_FALSE(platform::is_valid_utf8(head + "\x80" + tail));          // lone continuation
    EXPECT_FALSE(platform::is_valid_utf8(head + "\xED\xA0\x80" + tail));  // surrogate
    EXPECT_FALSE(platform::is_valid_utf8(head + "\xC3"));                 // cut at the end
  }
}

}  // namespace
