// Fuzz target of the responder's engine: what it does with each received packet (the cache,
// the events, the answers) and on the ticks between them, with small cache bounds so that
// they are reached. The input is a sequence of packets, each framed by one byte (the sender,
// one of four, in the low 2 bits; the ticks of 100 ms before it in the rest) and two bytes of
// length. Whatever comes, the cache keeps its bounds, a packet is answered at most once and a
// tick sends at most a few messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "lan/mdns/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lan::mdns;
  using namespace std::chrono_literals;
  EngineLimits limits;
  limits.cache = {.total = 64, .per_sender = 16};
  Engine engine(Ttls{}, limits);
  const Interface en0{"en0", 2, 0xC0A84D01};
  auto now = Clock::time_point(std::chrono::hours(1));
  auto tick = [&] {
    now += 100ms;
    engine.tick(now);
    for (const auto& out : engine.take_outgoing()) (void)encode(out.message);
  };
  engine.set_interfaces({en0}, now);
  engine.publish(*ServiceInfo::make("_varnoth._tcp.local.", "Varnoth-7", "varnoth-7.local.", "0.0.0.0", 17847,
                                    {{"profile_id", "p-1"}, {"machine_id", "7"}}),
                 now);
  engine.browse("_varnoth._tcp.local.", std::make_shared<EventStream>(), now);
  for (int i = 0; i < 10; ++i) tick();  // probed: answers from now on

  const std::uint32_t senders[4] = {0xC0A84D01, 0xC0A84D02, 0xC0A84D09, 0x0A000001};
  std::size_t at = 0;
  while (at + 3 <= size) {
    std::uint8_t head = data[at];
    std::size_t length = std::min<std::size_t>((std::size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
    at += 3;
    for (int i = 0; i < head >> 2; ++i) {
      now += 100ms;
      engine.tick(now);
      if (engine.take_outgoing().size() > 4) std::abort();
    }
    engine.receive(std::string_view(reinterpret_cast<const char*>(data + at), length), en0, senders[head & 3], now);
    at += length;
    auto out = engine.take_outgoing();
    if (out.size() > 1) std::abort();
    for (const auto& o : out) (void)encode(o.message);
    if (engine.cache().size() > limits.cache.total) std::abort();
    for (auto s : senders)
      if (engine.cache().held_from(s) > limits.cache.per_sender) std::abort();
  }
  return 0;
}
