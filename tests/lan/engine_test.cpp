// The responder's engine on a simulated clock: what one received packet does to the cache and
// what the engine sends, counted packet by packet.
#include <gtest/gtest.h>

#include <functional>

#include "lan/mdns/engine.h"
#include "lan/mdns/messages.h"

namespace {

using namespace std::chrono_literals;
using namespace lan::mdns;

constexpr const char* kType = "_varnoth._tcp.local.";
constexpr std::uint32_t kPeer = 0xC0A84D02;      // 192.168.77.2
constexpr std::uint32_t kAttacker = 0xC0A84D09;  // 192.168.77.9

ServiceInfo peer_service() {
  return *ServiceInfo::make(kType, "Varnoth-12", "varnoth-12.local.", "192.168.77.2", 17847,
                            {{"profile_id", "p-1"}, {"machine_id", "12"}});
}

ServiceInfo own_service() {
  return *ServiceInfo::make(kType, "Varnoth-7", "varnoth-7.local.", "192.168.77.1", 17847,
                            {{"profile_id", "p-1"}, {"machine_id", "7"}});
}

// Record n names the browsed type, so the engine takes it for an instance of what it browses,
// while the instance's service, text and address stay unknown. Number 3 points to
// "fake-3._varnoth._tcp.local.".
ResourceRecord fake_pointer(int n, std::uint32_t ttl = 4500) {
  return {.name = kType, .type = kPtr, .ttl = ttl, .target = "fake-" + std::to_string(n) + "." + kType};
}

ResourceRecord address(const std::string& name, std::uint32_t a) {
  return {.name = name, .type = kA, .ttl = 120, .address = a};
}

Message response(std::vector<ResourceRecord> answers) {
  Message m;
  m.response = m.authoritative = true;
  m.answers = std::move(answers);
  return m;
}

Message ptr_query() { return browse_query(kType, {}); }

bool is_query(const Outgoing& o) { return !o.message.response; }

// An engine with one interface, browsing the type, at a clock of its own.
struct Harness {
  Engine engine;
  std::shared_ptr<EventStream> stream = std::make_shared<EventStream>();
  // Time moves only when a test moves it; receive() leaves it alone, so a thousand packets can
  // arrive at one instant.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  Interface en0{"en0", 2, 0xC0A84D01};

  explicit Harness(EngineLimits limits = {}) : engine(Ttls{}, limits) {
    engine.set_interfaces({en0}, now);
    engine.browse(kType, stream, now);
  }
  // The message goes in as encoded bytes, as from a socket, so the engine's parsing is under test
  // too. `m` must be a message that encodes.
  void receive(const Message& m, std::uint32_t sender) { engine.receive(*encode(m), en0, sender, now); }
  // Ticks every 100 ms for `span`.
  void advance(Clock::duration span) {
    // The end is fixed first and the clock steps before each tick, so a span that is no multiple
    // of 100 ms runs over: 250 ms gives three ticks and moves the clock by 300 ms.
    for (auto end = now + span; now < end;) {
      now += 100ms;
      engine.tick(now);
    }
  }
  // Taking empties the engine's queue, so a bare sent() discards what went out so far and the next
  // call counts from there.
  std::vector<Outgoing> sent() { return engine.take_outgoing(); }
  // Every event so far; the stream is closed by it.
  std::vector<BrowseEvent> events() {
    // Closing first lets the loop end once the queued events are read, so tests call this once,
    // after their last packet and tick.
    stream->close();
    std::vector<BrowseEvent> out;
    while (auto e = stream->next()) out.push_back(std::move(*e));
    return out;
  }
  template <class T>
  int count(const std::vector<BrowseEvent>& events) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<T>(e); }));
  }
  void resolve_peer() {
    // Pointer, service, text and address arrive in one announcement, so nothing about the peer is
    // left to ask for. What is queued by then is dropped to keep it out of later counts.
    receive(announcement(peer_service(), kPeer, Ttls{}), kPeer);
    sent();
  }
};

// Floods that must neither push the browsed peer out nor fill the cache with what nobody
// asked for: each is 1,500 packets of 4 records.
TEST(EngineCache, FloodsDoNotEvictABrowsedPeer) {
  struct Case {
    const char* what;
    std::function<std::pair<Message, std::uint32_t>(int)> packet;
    std::size_t most_cached;  // besides the peer's own records
  };
  // Packet i carries records 4i to 4i+3, packet 2 for example 8 to 11, so 1,500 packets bring
  // 6,000 different records and a flood never merely refreshes a few.
  auto four = [](int i, auto make) {
    std::vector<ResourceRecord> r;
    for (int k = 0; k < 4; ++k) r.push_back(make(i * 4 + k));
    return response(std::move(r));
  };
  std::vector<Case> cases = {
      {"unrelated addresses from one host",
       [&](int i) {
         return std::pair{four(i, [](int n) { return address("host-" + std::to_string(n) + ".local.", 0x0A000000u + n); }), kAttacker};
       },
       0},
      {"unrelated addresses, each packet from another address",
       [&](int i) {
         return std::pair{four(i, [](int n) { return address("host-" + std::to_string(n) + ".local.", 0x0A000000u + n); }),
                          0x0A010000u + i};
       },
       0},
      {"pointers, services and texts of another type",
       [&](int i) {
         return std::pair{four(i, [](int n) {
                            std::string inst = "x-" + std::to_string(n) + "._other._tcp.local.";
                            if (n % 2 == 0) return ResourceRecord{.name = "_other._tcp.local.", .type = kPtr, .ttl = 4500, .target = inst};
                            return ResourceRecord{.name = inst, .type = kSrv, .ttl = 120, .target = "x.local.", .port = 1};
                          }),
                          kAttacker};
       },
       0},
      {"services of instances nobody pointed to",
       [&](int i) {
         // These lie under the browsed type, but no pointer named the instance first, and that
         // alone must keep them out of the cache.
         return std::pair{four(i, [](int n) {
                            return ResourceRecord{.name = "ghost-" + std::to_string(n) + "." + kType, .type = kSrv, .ttl = 120,
                                                  .target = "ghost.local.", .port = 1};
                          }),
                          kAttacker};
       },
       0},
      {"pointers of the browsed type from one host",
       [&](int i) { return std::pair{four(i, [](int n) { return fake_pointer(n); }), kAttacker}; }, 256},
      {"pointers of the browsed type, each packet from another address",
       [&](int i) { return std::pair{four(i, [](int n) { return fake_pointer(n); }), 0x0A010000u + i}; }, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.resolve_peer();
    std::size_t peer_records = h.engine.cache().size();
    ASSERT_EQ(peer_records, 4u);  // PTR, SRV, TXT, A
    for (int i = 0; i < 1500; ++i) {
      auto [m, sender] = c.packet(i);
      h.receive(m, sender);
      // One tick after each hundred packets spreads the flood over 1.5 s of simulated time, so the
      // engine's timed work runs in its midst.
      if (i % 100 == 99) h.advance(100ms);
    }
    // For pointers from one host the bound is 4 + 256 = 260. From many addresses 4 + 4,096 gives
    // 4,100, which min() cuts to 4,096, so that the peer's own records count towards the limit.
    EXPECT_LE(h.engine.cache().size(), std::min(peer_records + c.most_cached, std::size_t{4096}));
    EXPECT_TRUE(h.engine.cache().first(kSrv, peer_service().full_name()));
    EXPECT_TRUE(h.engine.cache().first(kA, "varnoth-12.local."));
    h.advance(30s);  // the fake instances are forgotten meanwhile; the peer stays
    auto events = h.events();
    // A single resolution shows that no fake was resolved and that the peer was not lost and found
    // again.
    EXPECT_EQ(h.count<ServiceResolved>(events), 1);
    for (const auto& e : events)
      if (auto* r = std::get_if<ServiceRemoved>(&e)) {
        EXPECT_NE(r->full_name, peer_service().full_name());
      }
  }
}

TEST(EngineCache, OneSenderHoldsABoundedShareAndLifetimesAreCut) {
  Harness h;
  std::vector<ResourceRecord> many;
  // All 400 pointers go into one packet and ask for the longest lifetime 32 bits can hold, about
  // 136 years. The cache must keep 256 of them, each for 4,500 s.
  for (int n = 0; n < 400; ++n) many.push_back(fake_pointer(n, 0xFFFFFFFF));
  h.receive(response(many), kAttacker);
  EXPECT_EQ(h.engine.cache().size(), 256u);
  EXPECT_EQ(h.engine.cache().held_from(kAttacker), 256u);
  const auto* ptrs = h.engine.cache().find(kPtr, kType);
  ASSERT_TRUE(ptrs);
  for (const auto& c : *ptrs) EXPECT_EQ(c.expires - c.received, std::chrono::seconds(4500));
  // A real peer still gets in.
  h.resolve_peer();
  EXPECT_EQ(h.count<ServiceResolved>(h.events()), 1);
}

// After 4,000 fake instances of the type, a query makes the responder send at most a handful
// of packets, and the questions about the fakes stop once they are forgotten.
TEST(EngineAmplification, FakeInstancesCostAFewPacketsASecondThenNone) {
  for (bool spoofed : {false, true}) {
    SCOPED_TRACE(spoofed ? "from many addresses" : "from one host");
    Harness h;
    h.engine.publish(own_service(), h.now);
    h.resolve_peer();
    h.advance(5s);  // probes and announcements done
    h.sent();
    for (int i = 0; i < 1000; ++i) {
      std::vector<ResourceRecord> four;
      for (int k = 0; k < 4; ++k) four.push_back(fake_pointer(i * 4 + k));
      // When spoofed, packet i has a sender address of its own, so a limit per sender does not
      // contain this flood.
      h.receive(response(four), spoofed ? 0x0A010000u + i : kAttacker);
    }
    EXPECT_TRUE(h.sent().empty()) << "received records are never answered at once";

    h.receive(ptr_query(), kAttacker);
    auto replies = h.sent();
    // The clock has stood still since the flood, so this reply comes straight from receive(), with
    // no tick in between.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].message.response);
    h.advance(1s);
    auto after = h.sent();
    EXPECT_LE(after.size(), 3u) << "the query's second: questions at most every 500 ms";
    for (const auto& o : after) EXPECT_LE(o.message.questions.size(), 17u);

    // For the whole time the fakes are asked about: a query a second answered, at most 2
    // queries of ours about instances a second, each fake asked about at most 3 times.
    std::map<std::string, int> asked;
    for (int s = 0; s < 60; ++s) {
      h.receive(ptr_query(), kAttacker);
      h.advance(1s);
      auto out = h.sent();
      EXPECT_LE(out.size(), 4u) << "second " << s;
      int instance_queries = 0;
      for (const auto& o : out) {
        bool about_instances = false;
        for (const auto& q : o.message.questions) {
          ++asked[q.name];
          // One question for anything but pointers marks the packet, and |= counts a packet with
          // many of them once, because the limit is on packets sent.
          about_instances |= q.type != kPtr;
        }
        instance_queries += about_instances;
      }
      EXPECT_LE(instance_queries, 2) << "second " << s;
    }
    for (const auto& [name, n] : asked)
      if (name.rfind("fake-", 0) == 0) {
        EXPECT_LE(n, 3) << name;
      }

    // Forgotten by now: the same flood again asks nothing for ten minutes.
    for (int i = 0; i < 1000; ++i) {
      std::vector<ResourceRecord> four;
      for (int k = 0; k < 4; ++k) four.push_back(fake_pointer(i * 4 + k));
      h.receive(response(four), spoofed ? 0x0A010000u + i : kAttacker);
    }
    h.advance(20s);
    for (const auto& o : h.sent())
      for (const auto& q : o.message.questions) EXPECT_NE(q.name.rfind("fake-", 0), 0u) << q.name;
    // One host gets at most 256 pointers cached, so no more removals can be demanded of it. From
    // many addresses, 4,000 fakes and the peer's 4 records stay below the cache's 4,096, so every
    // fake gets in and is later removed.
    EXPECT_GE(h.count<ServiceRemoved>(h.events()), spoofed ? 4000 : 256);
    EXPECT_TRUE(h.engine.cache().first(kSrv, peer_service().full_name())) << "the peer is kept";
  }
}

TEST(EngineAmplification, ARecordIsMulticastAtMostOnceASecondPerInterface) {
  Harness h;
  h.engine.publish(own_service(), h.now);
  h.advance(5s);
  h.sent();
  Interface en1{"en1", 3, 0xC0A85801};
  h.engine.set_interfaces({h.en0, en1}, h.now);
  h.advance(3s);  // announced on en1 too
  h.sent();
  struct Case {
    const char* what;
    Message query;
    Clock::duration gap;
  };
  // The probe is built for the peer's service and then asks for our full name instead, so the
  // engine sees another host probing a name it has already announced.
  Message probe_query = probe(peer_service(), kPeer, Ttls{});
  probe_query.questions = {{own_service().full_name(), kAny}};
  std::vector<Case> cases = {{"a PTR query", ptr_query(), 1s}, {"a probe of our name", probe_query, 250ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two seconds exceed both gaps, so the last answer of one case cannot suppress the first of
    // the next.
    h.advance(2s);
    h.sent();
    int replies = 0;
    auto start = h.now;
    // Twenty copies of the query over one gap, on both interfaces.
    for (int i = 0; i < 20; ++i) {
      for (const auto& iface : {h.en0, en1}) h.engine.receive(*encode(c.query), iface, kAttacker, h.now);
      for (const auto& o : h.sent()) replies += o.message.response ? 1 : 0;
      // The clock is set without a tick, so the replies counted come from receive() itself. The
      // last copy arrives after 18/20 of the gap, at 900 ms for the PTR query and 225 ms for the
      // probe, still inside it.
      h.now = start + c.gap * i / 20;
    }
    EXPECT_EQ(replies, 2) << "one per interface";
    h.now = start + c.gap;
    h.engine.receive(*encode(c.query), h.en0, kAttacker, h.now);
    EXPECT_EQ(h.sent().size(), 1u) << "answered again after the gap";
  }
}

TEST(EngineResolve, AnUnresolvedInstanceIsAskedAFewTimesThenForgotten) {
  Harness h;
  h.receive(response({fake_pointer(1)}), kAttacker);
  std::vector<Clock::time_point> asks;
  // Two hundred steps cover 20 s, and draining after each one dates a question to the tick that
  // sent it.
  for (int i = 0; i < 200; ++i) {
    h.advance(100ms);
    for (const auto& o : h.sent())
      if (is_query(o) && !o.message.questions.empty() && o.message.questions[0].name == fake_pointer(1).target)
        asks.push_back(h.now);
  }
  ASSERT_EQ(asks.size(), 3u);
  EXPECT_GE(asks[2] - asks[1], asks[1] - asks[0]) << "backing off";
  EXPECT_FALSE(h.engine.cache().find(kPtr, kType)) << "forgotten with its pointer";

  // Seen again soon: not asked about, but taken when the rest of its records come.
  auto info = *ServiceInfo::make(kType, "fake-1", "fake.local.", "192.168.77.9", 1, {{"k", "v"}});
  h.receive(response({fake_pointer(1)}), kAttacker);
  h.advance(5s);
  // The full name of `info` equals the target of fake_pointer(1), so the pointer received again
  // must cause no question in these 5 s.
  for (const auto& o : h.sent()) EXPECT_FALSE(is_query(o) && o.message.questions[0].name == info.full_name());
  h.receive(announcement(info, kAttacker, Ttls{}), kAttacker);
  auto events = h.events();
  auto resolved = std::find_if(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<ServiceResolved>(e); });
  ASSERT_NE(resolved, events.end());
  EXPECT_EQ(std::get<ServiceResolved>(*resolved).info, info);
}

}  // namespace
