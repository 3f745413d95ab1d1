/*
 * Turns a service description into the records and messages sent for it. Probe, announcement and
 * goodbye share one record builder, so they agree on names and data; they differ in the section
 * used, the flags and the lifetimes. Nothing here keeps state or encodes bytes.
 */
#include "lan/mdns/messages.h"

namespace lan::mdns {

std::vector<ResourceRecord> service_records(const ServiceInfo& info, std::uint32_t interface_address, const Ttls& ttls,
                                            std::optional<std::uint32_t> ttl) {
  // Tests whether a lifetime was given, not its value, so an explicit 0 overrides too; goodbye
  // depends on that.
  auto life = [&](std::uint32_t t) { return ttl ? *ttl : t; };
  auto strings = txt_strings(info.txt);
  if (strings.empty()) strings.emplace_back();  // a TXT record holds at least one string
  std::vector<ResourceRecord> out;
  // No cache-flush bit here: other hosts may hold pointers under the same type name, and the bit
  // would make receivers drop those.
  out.push_back({.name = info.type, .type = kPtr, .ttl = life(ttls.service), .target = info.full_name()});
  out.push_back({.name = info.full_name(), .type = kSrv, .cache_flush = true, .ttl = life(ttls.host),
                 .target = info.host, .port = info.port});
  out.push_back({.name = info.full_name(), .type = kTxt, .cache_flush = true, .ttl = life(ttls.service),
                 .strings = std::move(strings)});
  std::set<std::uint32_t> addresses = info.addresses;
  if (addresses.empty()) addresses.insert(interface_address);
  for (auto a : addresses)
    out.push_back({.name = info.host, .type = kA, .cache_flush = true, .ttl = life(ttls.host), .address = a});
  return out;
}

Message probe(const ServiceInfo& info, std::uint32_t interface_address, const Ttls& ttls) {
  Message m;
  m.questions.push_back({info.full_name(), kAny});
  m.questions.push_back({info.host, kAny});
  m.authority = service_records(info, interface_address, ttls);
  // This relies on service_records putting the PTR first; reordering the records there would
  // remove the wrong one here.
  m.authority.erase(m.authority.begin());  // the shared PTR is not probed
  return m;
}

Message announcement(const ServiceInfo& info, std::uint32_t interface_address, const Ttls& ttls) {
  Message m;
  m.response = m.authoritative = true;
  m.answers = service_records(info, interface_address, ttls);
  return m;
}

Message goodbye(const ServiceInfo& info, std::uint32_t interface_address) {
  Message m;
  m.response = m.authoritative = true;
  m.answers = service_records(info, interface_address, Ttls{}, 0);
  return m;
}

Message browse_query(const std::string& type, std::vector<ResourceRecord> known_answers) {
  Message m;
  m.questions.push_back({type, kPtr});
  m.answers = std::move(known_answers);
  return m;
}

}  // namespace lan::mdns
