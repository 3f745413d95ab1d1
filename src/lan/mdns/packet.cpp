/*
 * Converts messages to and from DNS packet bytes, and holds the name and address helpers that go
 * with them. Encoding passes one Writer through the header, questions and records, so later names
 * can point back to earlier ones; decoding passes one Reader the same way and returns an error at
 * the first malformed piece, with no partial message. Between the two, names are dotted text with
 * escapes, split into labels for writing and rebuilt on reading. Record data is handled by type,
 * and types without a case are carried as raw bytes.
 */
#include "lan/mdns/packet.h"

#include <arpa/inet.h>

#include <map>

#include <fmt/format.h>

#include "platform/utf8.h"

namespace lan::mdns {
namespace {

constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxLabel = 63;
constexpr std::uint16_t kCacheFlush = 0x8000;

// The labels of a dotted name; "\." and "\\" stand for a dot or a backslash inside a label.
core::Result<std::vector<std::string>> split_name(std::string_view name) {
  std::vector<std::string> labels;
  if (name == ".") return labels;  // the root
  std::string label;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // The character after a backslash is taken literally. A backslash that ends the name has
    // nothing to escape and falls through to the last branch as an ordinary character.
    if (c == '\\' && i + 1 < name.size()) {
      label += name[++i];
    } else if (c == '.') {
      if (label.empty()) return core::err(fmt::format("empty label in name {}", name));
      labels.push_back(std::move(label));
      label.clear();
    } else {
      label += c;
    }
  }
  // The last label needs no dot after it, so "a.local" and "a.local." give the same labels. An
  // empty name gives none, like the root.
  if (!label.empty()) labels.push_back(std::move(label));
  // Counts the encoded size: 1 for the closing zero byte, then a length byte plus the text of each
  // label. "a.local" takes 1 + 2 + 6 = 9 bytes.
  std::size_t wire = 1;
  for (const auto& l : labels) {
    if (l.size() > kMaxLabel) return core::err(fmt::format("label longer than 63 bytes in name {}", name));
    wire += l.size() + 1;
  }
  if (wire > kMaxName) return core::err(fmt::format("name longer than 255 bytes: {}", name));
  return labels;
}

// The inverse of split_name for one label: a label holding the text a.b becomes "a\.b.", so its
// inner dot is not taken for a separator when the name is split again.
void append_label_text(std::string& out, std::string_view label) {
  for (char c : label) {
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  out += '.';
}

// Appends big-endian fields to one buffer and remembers where each name suffix was written. Those
// offsets count from the start of the buffer, so it must hold the whole message, header included.
class Writer {
 public:
  void u8(std::uint8_t v) { out_ += static_cast<char>(v); }
  void u16(std::uint16_t v) {
    u8(v >> 8);
    u8(v & 0xff);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xffff);
  }
  void bytes(std::string_view b) { out_.append(b); }
  std::size_t size() const { return out_.size(); }
  void patch_u16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<char>(v >> 8);
    out_[at + 1] = static_cast<char>(v & 0xff);
  }

  core::Status name(std::string_view dotted) {
    auto labels = split_name(dotted);
    if (!labels.ok()) return std::move(labels).take_error();
    const auto& l = *labels;
    for (std::size_t i = 0; i < l.size(); ++i) {
      std::string suffix;
      // Exact text only, so that a name reads back with its own letter case.
      for (std::size_t j = i; j < l.size(); ++j) append_label_text(suffix, l[j]);
      // The longest suffix is tried first, so the pointer replaces as much as possible. If
      // "a.local" was written at offset 12, its "local." starts at 14, and a later "b.local"
      // becomes the label b followed by the pointer 0xC00E.
      if (auto it = offsets_.find(suffix); it != offsets_.end()) {
        u16(0xC000 | it->second);
        return {};
      }
      // A pointer has 14 bits for the offset, so suffixes starting further on are written but not
      // remembered. The offset must be taken before the length byte goes out, as that is where a
      // pointer has to lead.
      if (size() < 0x3FFF) offsets_.emplace(std::move(suffix), static_cast<std::uint16_t>(size()));
      u8(static_cast<std::uint8_t>(l[i].size()));
      bytes(l[i]);
    }
    u8(0);
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::map<std::string, std::uint16_t> offsets_;
};

core::Status write_record(Writer& w, const ResourceRecord& r) {
  if (auto s = w.name(r.name); !s.ok()) return s;
  w.u16(r.type);
  w.u16(static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? kCacheFlush : 0)));
  w.u32(r.ttl);
  // The data length is not known until the data is written, since a compressed name can shrink it.
  // Two zero bytes hold the place and are patched at the end.
  std::size_t length_at = w.size();
  w.u16(0);
  std::size_t start = w.size();
  switch (r.type) {
    case kA:
      w.u32(r.address);
      break;
    case kPtr:
      if (auto s = w.name(r.target); !s.ok()) return s;
      break;
    case kSrv:
      w.u16(r.priority);
      w.u16(r.weight);
      w.u16(r.port);
      if (auto s = w.name(r.target); !s.ok()) return s;
      break;
    case kTxt:
      for (const auto& s : r.strings) {
        if (s.size() > 255) return core::err("TXT string longer than 255 bytes");
        w.u8(static_cast<std::uint8_t>(s.size()));
        w.bytes(s);
      }
      break;
    default:
      w.bytes(r.raw);
  }
  std::size_t length = w.size() - start;
  if (length > 0xFFFF) return core::err("record data too long");
  w.patch_u16(length_at, static_cast<std::uint16_t>(length));
  return {};
}

// A cursor over the packet. The integer and byte reads do no bounds checks, so callers must ask
// has() first; name() checks its own bounds.
class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}
  // Subtracting from the size avoids the overflow that adding n to the position could cause. It
  // needs the position never to pass the end, which holds as long as reads are checked first.
  bool has(std::size_t n) const { return n <= p_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t at) { pos_ = at; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(p_[pos_++]); }
  std::uint16_t u16() {
    std::uint16_t hi = u8();
    return static_cast<std::uint16_t>((hi << 8) | u8());
  }
  std::uint32_t u32() {
    std::uint32_t hi = u16();
    return (hi << 16) | u16();
  }
  std::string_view bytes(std::size_t n) {
    auto v = p_.substr(pos_, n);
    pos_ += n;
    return v;
  }

  // A name at the current position, following compression pointers; each pointer must lead
  // strictly before the label it was read in, so a chain of pointers always ends.
  core::Result<std::string> name() {
    std::string out;
    std::size_t wire = 1;
    std::size_t at = pos_;
    std::optional<std::size_t> resume;
    std::size_t limit = at;  // pointers must point before this
    for (;;) {
      if (at >= p_.size()) return core::err("name runs past the end of the packet");
      std::uint8_t len = static_cast<std::uint8_t>(p_[at]);
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= p_.size()) return core::err("name runs past the end of the packet");
        std::size_t target = ((len & 0x3F) << 8) | static_cast<std::uint8_t>(p_[at + 1]);
        if (target >= limit) return core::err("compression pointer does not point backwards");
        // Only the first pointer sets where reading goes on, just after its two bytes; later jumps
        // happen elsewhere in the packet and must not move that place.
        if (!resume) resume = at + 2;
        limit = target;
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) return core::err("unknown label type");
      if (len == 0) {
        pos_ = resume ? *resume : at + 1;
        if (out.empty()) out = ".";
        return out;
      }
      if (at + 1 + len > p_.size()) return core::err("label runs past the end of the packet");
      // Counts the labels as expanded, including those reached through pointers, so a small packet
      // cannot unfold into a name over the limit.
      wire += len + 1;
      if (wire > kMaxName) return core::err("name longer than 255 bytes");
      append_label_text(out, p_.substr(at + 1, len));
      at += 1 + len;
      // Before the first jump the limit moves along with the labels; afterwards it stays at the
      // last target. With a one-byte label at 12 and a pointer at 14 back to 12, the first jump is
      // allowed, but on reaching 14 again the target 12 is no longer below the limit 12, and the
      // name is refused.
      if (!resume) limit = at;
    }
  }

 private:
  std::string_view p_;
  std::size_t pos_ = 0;
};

core::Result<Question> read_question(Reader& r) {
  auto name = r.name();
  if (!name.ok()) return std::move(name).take_error();
  if (!r.has(4)) return core::err("question runs past the end of the packet");
  Question q;
  q.name = std::move(*name);
  q.type = r.u16();
  std::uint16_t cls = r.u16();
  q.unicast_response = (cls & 0x8000) != 0;
  return q;
}

core::Result<ResourceRecord> read_record(Reader& r) {
  auto name = r.name();
  if (!name.ok()) return std::move(name).take_error();
  if (!r.has(10)) return core::err("record runs past the end of the packet");
  ResourceRecord rec;
  rec.name = std::move(*name);
  rec.type = r.u16();
  std::uint16_t cls = r.u16();
  rec.cache_flush = (cls & kCacheFlush) != 0;
  rec.rclass = cls & 0x7FFF;
  rec.ttl = r.u32();
  std::uint16_t length = r.u16();
  if (!r.has(length)) return core::err("record data runs past the end of the packet");
  // Names inside the data check only the packet's end, not the record's. The comparison with this
  // position after the switch catches data that stops short of the stated length or runs beyond
  // it.
  std::size_t end = r.pos() + length;
  switch (rec.type) {
    case kA:
      if (length != 4) return core::err("A record of wrong length");
      rec.address = r.u32();
      break;
    case kPtr: {
      auto target = r.name();
      if (!target.ok()) return std::move(target).take_error();
      rec.target = std::move(*target);
      break;
    }
    case kSrv: {
      // Three 16-bit fields take 6 bytes and the shortest name 1. The check also keeps the
      // unchecked reads below inside the packet.
      if (length < 7) return core::err("SRV record too short");
      rec.priority = r.u16();
      rec.weight = r.u16();
      rec.port = r.u16();
      auto target = r.name();
      if (!target.ok()) return std::move(target).take_error();
      rec.target = std::move(*target);
      break;
    }
    case kTxt:
      // Data of length zero skips the loop and leaves no strings, which is accepted.
      while (r.pos() < end) {
        std::uint8_t n = r.u8();
        if (r.pos() + n > end) return core::err("TXT string runs past its record");
        rec.strings.emplace_back(r.bytes(n));
      }
      break;
    default:
      rec.raw = std::string(r.bytes(length));
  }
  if (r.pos() != end) return core::err("record data does not match its length");
  return rec;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) { return platform::equal_ascii_folded(a, b); }

std::string lower_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lifetime and the cache-flush bit are left out, so a record still matches after its TTL changes.
// Names compare without regard to ASCII case, while TXT strings must match exactly and in order.
bool ResourceRecord::same_data(const ResourceRecord& o) const {
  if (!same_name(name, o.name) || type != o.type || rclass != o.rclass) return false;
  switch (type) {
    case kA:
      return address == o.address;
    case kPtr:
      return same_name(target, o.target);
    case kSrv:
      return priority == o.priority && weight == o.weight && port == o.port && same_name(target, o.target);
    case kTxt:
      return strings == o.strings;
    default:
      return raw == o.raw;
  }
}

core::Result<std::string> encode(const Message& m) {
  Writer w;
  w.u16(m.id);
  w.u16(static_cast<std::uint16_t>((m.response ? 0x8000 : 0) | (m.authoritative ? 0x0400 : 0)));
  for (std::size_t n : {m.questions.size(), m.answers.size(), m.authority.size(), m.additional.size()}) {
    if (n > 0xFFFF) return core::err("too many entries");
    w.u16(static_cast<std::uint16_t>(n));
  }
  for (const auto& q : m.questions) {
    if (auto s = w.name(q.name); !s.ok()) return std::move(s).take_error();
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(kClassIn | (q.unicast_response ? 0x8000 : 0)));
  }
  for (const auto* section : {&m.answers, &m.authority, &m.additional})
    for (const auto& r : *section)
      if (auto s = write_record(w, r); !s.ok()) return std::move(s).take_error();
  return w.take();
}

core::Result<Message> decode(std::string_view packet) {
  Reader r(packet);
  if (!r.has(12)) return core::err("packet shorter than a header");
  Message m;
  m.id = r.u16();
  std::uint16_t flags = r.u16();
  m.response = (flags & 0x8000) != 0;
  m.authoritative = (flags & 0x0400) != 0;
  std::uint16_t counts[4];
  for (auto& c : counts) c = r.u16();
  // Every question takes at least 5 bytes and every record 11: counts beyond what the packet
  // can hold are refused before anything is reserved for them.
  std::size_t least = std::size_t{counts[0]} * 5 + (std::size_t{counts[1]} + counts[2] + counts[3]) * 11;
  if (!r.has(least)) return core::err("counts exceed the packet");
  for (int i = 0; i < counts[0]; ++i) {
    auto q = read_question(r);
    if (!q.ok()) return std::move(q).take_error();
    m.questions.push_back(std::move(*q));
  }
  std::vector<ResourceRecord>* sections[] = {&m.answers, &m.authority, &m.additional};
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < counts[s + 1]; ++i) {
      auto rec = read_record(r);
      if (!rec.ok()) return std::move(rec).take_error();
      sections[s]->push_back(std::move(*rec));
    }
  return m;
}

std::string ipv4_text(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  in_addr a{};
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

}  // namespace lan::mdns
