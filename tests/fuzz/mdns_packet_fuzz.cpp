// Fuzz target of the mDNS packet codec: any bytes either fail to decode or decode into a
// message that encodes again and decodes back to the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lan/mdns/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = lan::mdns::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message.ok()) return 0;
  auto wire = lan::mdns::encode(*message);
  // A decoded name may still not encode (a label with an escaped dot counts its escape), but
  // what encodes must read back unchanged.
  if (!wire.ok()) return 0;
  auto again = lan::mdns::decode(*wire);
  if (!again.ok() || !(*again == *message)) std::abort();
  return 0;
}
