#pragma once
// The DNS message codec of the multicast DNS responder: questions and resource records of
// the types it speaks (A, PTR, TXT, SRV; others are carried as raw data), name compression
// on writing, and a reader that checks every length, count and pointer against the packet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lan::mdns {

enum RecordType : std::uint16_t { kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33, kNsec = 47, kAny = 255 };
inline constexpr std::uint16_t kClassIn = 1;

struct Question {
  std::string name;  // dotted, with the final "."
  std::uint16_t type = kAny;
  bool unicast_response = false;

  bool operator==(const Question&) const = default;
};

struct ResourceRecord {
  std::string name;
  std::uint16_t type = kA;
  std::uint16_t rclass = kClassIn;
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  // A: the address in host order.
  std::uint32_t address = 0;
  // PTR and SRV: the name pointed to.
  std::string target;
  // SRV.
  std::uint16_t priority = 0, weight = 0, port = 0;
  // TXT: the character strings, each at most 255 bytes.
  std::vector<std::string> strings;
  // Any other type: the record data as received.
  std::string raw;

  // Same name (ignoring letter case), type, class and data; the TTL is not compared.
  bool same_data(const ResourceRecord& other) const;
  bool operator==(const ResourceRecord&) const = default;
};

struct Message {
  std::uint16_t id = 0;
  bool response = false;
  bool authoritative = false;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authority;
  std::vector<ResourceRecord> additional;

  bool operator==(const Message&) const = default;
};

// Names compare without regard to ASCII letter case.
bool same_name(std::string_view a, std::string_view b);
std::string lower_name(std::string_view name);

// The wire form. Fails when a name or a character string does not fit its length limits.
core::Result<std::string> encode(const Message& message);
// Fails on anything the packet does not hold: a count beyond the records present, a length
// running past the end, a compression pointer that does not point backwards, a name longer
// than 255 bytes.
core::Result<Message> decode(std::string_view packet);

// A.B.C.D of an address in host order, and back.
std::string ipv4_text(std::uint32_t address);
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace lan::mdns
