// Writes the packets our responder sends (probe, announcement, goodbye, browse query with a
// known answer, for a specific address and for each interface's own) as the fuzz seeds: each
// packet alone, or with --framed in the engine target's framing (one byte of sender and clock
// steps, two bytes of length), one seed per packet and one with all of them in turn.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lan/mdns/messages.h"

int main(int argc, char** argv) {
  bool framed = argc == 3 && std::string(argv[1]) == "--framed";
  if (argc != 2 && !framed) {
    std::fprintf(stderr, "usage: %s [--framed] FOLDER\n", argv[0]);
    return 2;
  }
  using namespace lan::mdns;
  std::string folder = argv[argc - 1];
  lan::mdns::Ttls ttls;
  int n = 0;
  std::string all;
  auto write = [&](const Message& m) {
    auto wire = encode(m);
    if (!wire.ok()) return;
    std::string seed = *wire;
    if (framed) {
      // From the peer, a second after the one before.
      seed = std::string{char(10 << 2 | 1), char(wire->size() >> 8), char(wire->size() & 0xff)} + *wire;
      all += seed;
    }
    std::ofstream(folder + "/seed-" + std::to_string(n++), std::ios::binary) << seed;
  };
  for (const char* address : {"192.168.77.2", "0.0.0.0"}) {
    auto info = *ServiceInfo::make("_varnoth._tcp.local.", "Varnoth-12", "varnoth-12.local.", address, 17847,
                                   {{"profile_id", "3f2a9c"}, {"machine_id", "12"}, {"machine_name", "Studio"},
                                    {"model", "Mac14,3"}, {"platform", "darwin"}, {"version", "0.1.0"}});
    write(probe(info, 0xC0A84D02, ttls));
    write(announcement(info, 0xC0A84D02, ttls));
    write(goodbye(info, 0xC0A84D02));
    write(browse_query(info.type, {service_records(info, 0xC0A84D02, ttls).front()}));
  }
  if (framed) std::ofstream(folder + "/seed-all", std::ios::binary) << all;
  return 0;
}
