// Writes the packets our responder sends (probe, announcement, goodbye, browse query with a
// known answer, for a specific address and for each interface's own) as the fuzz seeds.

#include <cstdio>
#include <fstream>
#include <string>

#include "lan/mdns/messages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  using namespace lan::mdns;
  std::string folder = argv[1];
  lan::mdns::Ttls ttls;
  int n = 0;
  auto write = [&](const Message& m) {
    auto wire = encode(m);
    if (!wire.ok()) return;
    std::ofstream(folder + "/seed-" + std::to_string(n++), std::ios::binary) << *wire;
  };
  for (const char* address : {"192.168.77.1", "0.0.0.0"}) {
    auto info = *ServiceInfo::make("_varnoth._tcp.local.", "Varnoth-12", "varnoth-12.local.", address, 17847,
                                   {{"profile_id", "3f2a9c"}, {"machine_id", "12"}, {"machine_name", "Studio"},
                                    {"model", "Mac14,3"}, {"platform", "darwin"}, {"version", "0.1.0"}});
    write(probe(info, 0xC0A84D01, ttls));
    write(announcement(info, 0xC0A84D01, ttls));
    write(goodbye(info, 0xC0A84D01));
    write(browse_query(info.type, {service_records(info, 0xC0A84D01, ttls).front()}));
  }
  return 0;
}
