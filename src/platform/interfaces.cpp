/*
 * Copies the system's linked list of interface addresses into owned records, so that nothing
 * returned points into the list once it is freed.
 */
#include "platform/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/utf8.h"

namespace platform {

std::optional<std::vector<InterfaceAddress>> interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  bool valid = true;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress a;
    a.name = i->ifa_name ? i->ifa_name : "";
    // Leaves the loop instead of returning, so that freeifaddrs still runs; the addresses gathered
    // so far are then discarded.
    if (!is_valid_utf8(a.name)) {
      valid = false;
      break;
    }
    // Gives 0 when the system no longer knows the name, for example if the interface vanished
    // after the list was taken.
    a.index = if_nametoindex(a.name.c_str());
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    a.ipv4 = family == AF_INET;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ipv4) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      a.address = ntohl(sin->sin_addr.s_addr);
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    } else {
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
    }
    a.text = text;
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace platform
