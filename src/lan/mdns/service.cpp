/*
 * Turns TXT properties into wire strings and back, and builds a service record out of checked
 * parts. The address and the TXT entries are checked first, then the names by encoding a throwaway
 * message, so a caller gets either a complete record or the first error met.
 */
#include <fmt/format.h>

#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"

namespace lan::mdns {

std::vector<std::string> txt_strings(const std::vector<TxtProperty>& txt) {
  std::vector<std::string> out;
  // A key without a value and a key with an empty one stay distinct: the first gives "a", the
  // second "a=".
  for (const auto& p : txt) out.push_back(p.value ? p.key + "=" + *p.value : p.key);
  return out;
}

std::vector<TxtProperty> txt_properties(const std::vector<std::string>& strings) {
  std::vector<TxtProperty> out;
  for (const auto& s : strings) {
    if (s.empty()) continue;
    // The first "=" splits, so "k=a=b" reads as key "k" with value "a=b".
    auto eq = s.find('=');
    if (eq == std::string::npos)
      out.push_back({s, std::nullopt});
    else
      out.push_back({s.substr(0, eq), s.substr(eq + 1)});
  }
  return out;
}

core::Result<ServiceInfo> ServiceInfo::make(std::string type, std::string instance, std::string host,
                                            const std::string& address, std::uint16_t port,
                                            std::vector<TxtProperty> txt) {
  ServiceInfo info;
  auto parsed = parse_ipv4(address);
  if (!parsed) return core::err(fmt::format("invalid IPv4 address: {}", address));
  if (*parsed != 0) info.addresses.insert(*parsed);
  for (const auto& p : txt) {
    if (p.key.empty() || p.key.find('=') != std::string::npos)
      return core::err(fmt::format("invalid TXT key: \"{}\"", p.key));
    // The "=" counts when there is a value, so the key "model" leaves 255 - 5 - 1 = 249 bytes for
    // it.
    std::size_t length = p.key.size() + (p.value ? 1 + p.value->size() : 0);
    if (length > 255) return core::err(fmt::format("TXT entry {} is longer than 255 bytes", p.key));
  }
  info.type = std::move(type);
  info.instance = std::move(instance);
  info.host = std::move(host);
  info.port = port;
  info.txt = std::move(txt);
  // Every name must fit on the wire.
  Message probe;
  probe.answers.push_back({.name = info.full_name(), .type = kSrv, .target = info.host});
  probe.answers.push_back({.name = info.type, .type = kPtr, .target = info.full_name()});
  if (auto wire = encode(probe); !wire.ok()) return std::move(wire).take_error();
  if (info.instance.empty() || info.instance.size() > 63) return core::err("invalid instance name");
  return info;
}

}  // namespace lan::mdns
