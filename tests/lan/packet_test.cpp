/*
 * Checks the mDNS codec from both sides: what encode writes must decode to an equal message, and
 * damaged or oversized input must give an error. One sample message serves the round trip and, cut
 * short, supplies the truncated packets. The other bad packets are built by hand from a
 * twelve-byte header and raw bytes. The last test covers the name comparison and the IPv4 text
 * conversions.
 */
#include <gtest/gtest.h>

#include "lan/mdns/packet.h"

namespace {

using namespace lan::mdns;

Message sample() {
  Message m;
  m.response = m.authoritative = true;
  m.questions.push_back({"_varnoth._tcp.local.", kPtr, true});
  m.answers.push_back({.name = "_varnoth._tcp.local.", .type = kPtr, .ttl = 4500, .target = "Varnoth-12._varnoth._tcp.local."});
  m.answers.push_back({.name = "Varnoth-12._varnoth._tcp.local.", .type = kSrv, .cache_flush = true, .ttl = 120,
                       .target = "varnoth-12.local.", .priority = 1, .weight = 2, .port = 17847});
  m.answers.push_back({.name = "Varnoth-12._varnoth._tcp.local.", .type = kTxt, .cache_flush = true, .ttl = 4500,
                       .strings = {"profile_id=p", "machine_id=12", "empty=", "flag"}});
  m.additional.push_back({.name = "varnoth-12.local.", .type = kA, .cache_flush = true, .ttl = 120, .address = 0xC0A84D02});
  // The backslash keeps the dot inside the label, so the name has two labels, not three, and must
  // read back with its escape. The sixteen raw bytes are the length of an IPv6 address.
  m.additional.push_back({.name = "odd\\.label.local.", .type = kAaaa, .ttl = 120, .raw = std::string(16, '\1')});
  return m;
}

TEST(MdnsPacket, WhatIsWrittenReadsBackWithNamesCompressed) {
  auto wire = encode(sample());
  ASSERT_TRUE(wire.ok()) << wire.error();
  auto back = decode(*wire);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, sample());
  // "_varnoth._tcp.local." is written once; later names point back to it.
  EXPECT_EQ(wire->find("\x08_varnoth"), wire->rfind("\x08_varnoth"));
  EXPECT_LT(wire->size(), 200u);
}

// Builds the header byte by byte, since a C string would end at the first zero. Each count fills
// only the low byte of its field, so it can be at most 255.
std::string header(int qd, int an) {
  return std::string{0, 0, 0, 0, 0, static_cast<char>(qd), 0, static_cast<char>(an), 0, 0, 0, 0};
}

TEST(MdnsPacket, MalformedPacketsAreRefused) {
  auto good = *encode(sample());
  struct Case {
    const char* what;
    std::string packet;
    // Null accepts any error text, for a cut whose message depends on where it falls.
    const char* error;
  };
  // Names start at offset 12, right after the header, so C0 0C there points to itself. In the loop
  // case the first name points to offset 20, where the second starts, and is already refused as a
  // forward pointer. Packets holding zero bytes need explicit lengths, and "\x01" stands apart
  // from "a" because the hex escape would otherwise swallow the letter.
  const Case cases[] = {
      {"short header", std::string(11, '\0'), "packet shorter than a header"},
      {"counts beyond the packet", header(0, 200) + std::string(20, '\0'), "counts exceed the packet"},
      {"pointer to itself", header(1, 0) + std::string("\xC0\x0C\x00\x01\x00\x01", 6), "compression pointer does not point backwards"},
      {"pointer forwards", header(1, 0) + std::string("\xC0\x20\x00\x01\x00\x01", 6), "compression pointer does not point backwards"},
      {"pointer loop through two names",
       header(2, 0) + std::string("\x01" "a\xC0\x14\x00\x01\x00\x01" "\x01" "b\xC0\x0C\x00\x01\x00\x01", 16),
       "compression pointer does not point backwards"},
      {"label past the end", header(1, 0) + std::string("\x3F" "abc", 4) + std::string(1, '\0'), "label runs past the end of the packet"},
      {"reserved label type", header(1, 0) + std::string("\x80\x00\x00\x01\x00\x01", 6), "unknown label type"},
      {"truncated record", good.substr(0, good.size() - 3), nullptr},
      {"A record of five bytes",
       header(0, 1) + std::string("\x00\x00\x01\x00\x01\x00\x00\x00\x78\x00\x05\x01\x02\x03\x04\x05", 16),
       "A record of wrong length"},
      {"TXT string past its record",
       header(0, 1) + std::string("\x00\x00\x10\x00\x01\x00\x00\x00\x78\x00\x02\x05" "a", 13),
       "TXT string runs past its record"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.packet);
    ASSERT_FALSE(r.ok()) << c.what;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // Every cut of a good packet fails cleanly.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decode(good.substr(0, n)).ok()) << n;
}

TEST(MdnsPacket, NamesLongerThanTheLimitsAreRefused) {
  Message m;
  // A label may hold 63 bytes, so 64 is the first length refused.
  m.questions.push_back({std::string(64, 'a') + ".local.", kA});
  EXPECT_FALSE(encode(m).ok());
  std::string name;
  // Each label of 60 is legal by itself; together they take 305 characters, over the 255-byte
  // limit of a whole name.
  for (int i = 0; i < 5; ++i) name += std::string(60, 'a') + ".";
  m.questions = {{name, kA}};
  EXPECT_FALSE(encode(m).ok());
  // An empty label would be written as a zero length, which ends a name on the wire.
  m.questions = {{"a..b.", kA}};
  EXPECT_FALSE(encode(m).ok());
}

TEST(MdnsPacket, NamesCompareWithoutLetterCase) {
  EXPECT_TRUE(same_name("Varnoth-1._VARNOTH._tcp.local.", "varnoth-1._varnoth._TCP.local."));
  EXPECT_FALSE(same_name("a.local.", "b.local."));
  // The first octet is the highest byte: 192, 168, 77, 2 become C0, A8, 4D, 02.
  EXPECT_EQ(parse_ipv4("192.168.77.2"), 0xC0A84D02u);
  EXPECT_EQ(ipv4_text(0xC0A84D02u), "192.168.77.2");
  EXPECT_EQ(parse_ipv4("1.2.3"), std::nullopt);
}

}  // namespace
