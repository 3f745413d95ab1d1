#pragma once
// The system's list of network interface addresses (getifaddrs).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct InterfaceAddress {
  std::string name;
  unsigned index = 0;
  bool loopback = false;
  bool up = false;
  bool multicast = false;
  bool ipv4 = false;          // else IPv6
  std::uint32_t address = 0;  // IPv4, host order
  std::string text;           // the address as text
};

// Every IPv4 and IPv6 address with its interface, in the system's order; entries without an
// address are skipped. None when the list cannot be read or a name is not valid UTF-8.
std::optional<std::vector<InterfaceAddress>> interface_addresses();

}  // namespace platform
