/*
 * Tests how a machine publishes itself on the LAN and tracks its peers, with a fake responder in
 * place of the network. The first tests call the address choice and id parser directly. The others
 * start presence through the fixture, play resolved and removed services into the browse, and
 * compare the responder's calls, the emitted events, the log and the peer snapshot. Events arrive
 * from a background task, so tests wait for them before looking at the results. Where something
 * must produce no event, a later peer that does produce one marks the point by which it was
 * handled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/runtime.h"
#include "fake_responder.h"
#include "lan/mdns/packet.h"
#include "lan/presence.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using lan::OnlineMachine;
using lan::mdns::ServiceInfo;
using lan::mdns::ServiceRemoved;
using lan::mdns::ServiceResolved;
using lan::mdns::TxtProperty;
using platform::InterfaceAddress;

InterfaceAddress v4(std::string name, const char* address, bool loopback = false) {
  InterfaceAddress a;
  a.name = std::move(name);
  a.ipv4 = true;
  a.loopback = loopback;
  a.address = *lan::mdns::parse_ipv4(address);
  a.text = address;
  return a;
}

// Leaves the ipv4 flag and the numeric address at their defaults, so only the flag tells the
// chooser to skip this entry.
InterfaceAddress v6(std::string name) {
  InterfaceAddress a;
  a.name = std::move(name);
  a.text = "fe80::1";
  return a;
}

// An "en" interface wins even when listed later; among the others the first private address in
// list order is taken. Tunnel interfaces are passed over even when nothing else is private.
TEST(PresenceAddress, ChoosesThePrivateAddressOfAnEnInterfaceFirst) {
  struct Case {
    const char* what;
    lan::InterfaceList list;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"en7 over bridge100 listed first",
       std::vector{v4("bridge100", "192.168.2.1"), v4("en7", "10.0.0.5")}, "10.0.0.5"},
      {"only utun3 is private", std::vector{v4("utun3", "10.8.0.2"), v4("en0", "8.8.4.4")}, std::nullopt},
      {"172.15 is public", std::vector{v4("en0", "172.15.0.1")}, std::nullopt},
      {"172.32 is public", std::vector{v4("en0", "172.32.0.1")}, std::nullopt},
      {"172.16 is private", std::vector{v4("en0", "172.16.0.1")}, "172.16.0.1"},
      {"172.31.255 is private", std::vector{v4("wlan0", "172.31.255.1")}, "172.31.255.1"},
      {"loopback, link-local and multicast are never chosen",
       std::vector{v4("lo0", "127.0.0.1", true), v4("en0", "169.254.3.3"), v4("en1", "224.0.0.9"),
                   v4("eth0", "192.168.1.9")},
       "192.168.1.9"},
      {"tu and ut are not tunnels", std::vector{v4("tu", "10.1.1.1"), v4("ut", "10.1.1.2")}, "10.1.1.1"},
      {"tunnel0 and tap1 are", std::vector{v4("tunnel0", "10.1.1.1"), v4("tap1", "10.1.1.2")}, std::nullopt},
      {"IPv6 entries are skipped", std::vector{v6("en0"), v4("en0", "192.168.0.7")}, "192.168.0.7"},
      {"no list", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lan::presence::pick_lan_ip(c.list), c.expected) << c.what;
}

// The whole text must be a decimal number that fits 32 signed bits. 2147483648 is one too many and
// is refused, not wrapped to a negative id; spaces, hex prefixes and trailing letters are refused
// too.
TEST(PresenceAddress, MachineIdsParseWithAnOptionalSignWithinRange) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"12", 12},          {"+12", 12},     {"-7", -7},          {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {"1x", std::nullopt}, {" 1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lan::presence::parse_machine_id(text), expected) << text;
}

// Keeps events as "name payload" strings for direct comparison. The browse task emits while the
// test thread reads, so both go through the mutex.
struct RecordingSink final : core::EventSink {
  void emit(const std::string& event, const core::Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back(event + " " + core::to_compact(payload));
    changed.notify_all();
  }
  // Waits until `count` events arrived (a generous bound, so a broken task fails the test).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // The count covers events since the fixture was made, not since the last wait: after one
    // event, waiting for two waits for one more. A timeout returns what has arrived, so callers
    // must check the size or contents themselves.
    changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    return events;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
};

// Each test gets its own state, responder and sink. The interface list is read through a callback,
// so a test can replace it after creation and the next start sees the new one.
class Presence : public testing::Test {
 protected:
  Presence() {
    platform_.name = "linux";
    // The list must be filled before create, which already reads it to disable the VPN interfaces.
    // The two tun0 entries stand for one interface with two addresses.
    interfaces_ = std::vector{v4("lo", "127.0.0.1", true), v4("tun0", "10.9.0.1"), v4("tun0", "10.9.0.2"),
                              v4("eth0", "192.168.77.1"), v4("ppp1", "10.7.0.1")};
    state_ = lan::PresenceState::create(responder_, [this] { return interfaces_; });
  }
  // Runs before any member is destroyed, so the browses are closed while the sink and runtime they
  // use still exist.
  ~Presence() override { responder_->close_all(); }

  // Calls the presence layer directly, not the page's command, so the account and machine id are
  // whatever the test passes.
  core::Status start(const std::string& profile = "p-1", std::int32_t id = 1) {
    return lan::presence::start(app_, *state_, profile, id, "Studio", "Model");
  }

  // The instance name carries no number, so an accepted machine id can only have come from the TXT
  // entries. The default address is 192.168.77.2.
  static ServiceResolved peer(std::vector<TxtProperty> txt, std::set<std::uint32_t> addresses = {0xC0A84D02}) {
    ServiceInfo info;
    info.type = lan::kServiceType;
    info.instance = "Varnoth-x";
    info.host = "varnoth-x.local.";
    info.addresses = std::move(addresses);
    info.port = 17847;
    info.txt = std::move(txt);
    return {info};
  }
  static std::vector<TxtProperty> txt(const std::string& profile, const std::string& id) {
    return {{"profile_id", profile}, {"machine_id", id}, {"machine_name", "Other"}, {"model", "M2"},
            {"platform", "linux"},   {"version", "0.1.0"}};
  }
  // The payload is compared as text, so the order of the keys matters as well as their values.
  static std::string online(int id, const std::string& rest = R"("machine_name":"Other","model":"M2","platform":"linux","ip":"192.168.77.2","port":17847,"version":"0.1.0")") {
    return "presence_online {\"machine_id\":" + std::to_string(id) + "," + rest + "}";
  }

  platform::Platform platform_;
  RecordingSink sink_;
  app::Runtime runtime_{2};
  core::AppState managed_;
  core::App app_{platform_, sink_, runtime_, managed_};
  lan::InterfaceList interfaces_;
  std::shared_ptr<test::FakeResponder> responder_ = std::make_shared<test::FakeResponder>();
  std::shared_ptr<lan::PresenceState> state_;
};

TEST_F(Presence, CreationDisablesEachVpnInterfaceOnce) {
  EXPECT_EQ(responder_->take_calls(), (std::vector<std::string>{"disable tun0", "disable ppp1"}));
}

TEST_F(Presence, PublishesTheServiceWithItsTxtProperties) {
  // Drops the disable calls made at creation, leaving only what the start itself does.
  responder_->take_calls();
  testing::internal::CaptureStderr();
  // A negative id gives a double hyphen in the instance and host names: the separator, then the
  // sign.
  ASSERT_TRUE(start("p-1", -5).ok());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[presence] selected LAN IP: 192.168.77.1\n"
            "[presence] published Varnoth--5 on 192.168.77.1:17847 (platform=linux)\n");
  ASSERT_EQ(responder_->registered.size(), 1u);
  const auto& info = responder_->registered[0];
  EXPECT_EQ(info.full_name(), "Varnoth--5._varnoth._tcp.local.");
  EXPECT_EQ(info.host, "varnoth--5.local.");
  EXPECT_EQ(info.port, 17847);
  EXPECT_EQ(info.addresses, (std::set<std::uint32_t>{0xC0A84D01}));
  EXPECT_EQ(info.txt, (std::vector<TxtProperty>{{"profile_id", "p-1"}, {"machine_id", "-5"},
                                                {"machine_name", "Studio"}, {"model", "Model"},
                                                {"platform", "linux"}, {"version", "0.1.0"}}));
  // The service is registered before browsing begins.
  EXPECT_EQ(responder_->take_calls(),
            (std::vector<std::string>{"register Varnoth--5._varnoth._tcp.local.", "browse _varnoth._tcp.local."}));
}

TEST_F(Presence, FallsBackToTheFirstNonLoopbackAddressOrToAnyAddress) {
  struct Case {
    lan::InterfaceList list;
    const char* address;
  };
  // The chooser rejects utun3 as a tunnel, but the fallback takes it, since it only rules out
  // loopback. With nothing but loopback, or no list at all, the start still succeeds with 0.0.0.0.
  const Case cases[] = {
      {std::vector{v4("lo", "127.0.0.1", true), v4("utun3", "10.8.0.2")}, "10.8.0.2"},
      {std::vector{v4("lo", "127.0.0.1", true)}, "0.0.0.0"},
      {std::nullopt, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    interfaces_ = c.list;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start().ok());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.substr(0, log.find('\n') + 1),
              "[presence] WARN: pick_lan_ip returned None, falling back to first_non_loopback_ipv4\n");
    EXPECT_NE(log.find(std::string("selected LAN IP: ") + c.address + "\n"), std::string::npos) << log;
  }
}

TEST_F(Presence, LongNamesAreCutAtACharacterAndOtherLongEntriesFail) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "é";  // 400 bytes
  ASSERT_TRUE(lan::presence::start(app_, *state_, "p-1", 1, name, name).ok());
  for (const auto& p : responder_->registered.back().txt) {
    // The limit covers the key, the equals sign and the value together. For "model" that leaves
    // 249 bytes, and as each "é" takes two, the value must stop at 248 or it would end in half a
    // character.
    EXPECT_LE(p.key.size() + 1 + p.value->size(), 255u) << p.key;
    EXPECT_TRUE(core::is_valid_utf8(*p.value)) << p.key;
  }
  EXPECT_EQ(responder_->registered.back().txt[2].value->size(), 242u);  // 255 - "machine_name=", whole characters
  // The entry would take 10 + 1 + 250 = 261 bytes. Unlike a display name, the profile id is
  // compared by peers, so cutting it would change which account it names; the start fails instead.
  auto failed = start(std::string(250, 'p'));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "mDNS ServiceInfo: TXT entry profile_id is longer than 255 bytes");
}

TEST_F(Presence, ResponderRefusalsAreTheStartsErrors) {
  responder_->refuse_register = true;
  EXPECT_EQ(start().error(), "mDNS register: refused");
  responder_->refuse_register = false;
  // Registration now succeeds, so the start gets as far as the browse and returns that error.
  responder_->refuse_browse = true;
  EXPECT_EQ(start().error(), "mDNS browse: refused");
}

TEST_F(Presence, AcceptsOnlyPeersOfTheSameAccountWithAnotherValidMachineId) {
  ASSERT_TRUE(start("p-1", 1).ok());
  // In turn: another account, an empty one, four ids that do not parse, this machine's own id, and
  // no id at all.
  const std::vector<TxtProperty> refused[] = {
      txt("p-2", "12"), txt("", "12"), txt("p-1", "abc"), txt("p-1", "+"), txt("p-1", ""),
      txt("p-1", "2147483648"), txt("p-1", "1"), {{"profile_id", "p-1"}},
  };
  for (const auto& t : refused) responder_->play(peer(t));
  // Upper-case keys match, the first of two wins; a missing platform or version has its default.
  responder_->play(peer({{"PROFILE_ID", "p-1"}, {"Machine_Id", "+12"}, {"machine_id", "13"},
                         {"machine_name", std::nullopt}, {"model", std::string("\xff")}}));
  // Peers are handled in the order played, so a wrongly accepted one would show up here as the
  // first event. Id 12 proves that the first of the two keys won and that its plus sign was
  // parsed. The model's byte FF is not valid UTF-8 and comes out as an empty string.
  auto events = sink_.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], online(12, R"("machine_name":"","model":"","platform":"unknown","ip":"192.168.77.2","port":17847,"version":"")"));
  // Reading the snapshot straight after the event relies on the browse task storing a peer before
  // it emits.
  auto listed = lan::presence::snapshot(*state_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].machine_id, 12);
}

TEST_F(Presence, ARecordWithoutAddressIsListedWithAnyAddress) {
  ASSERT_TRUE(start().ok());
  // An empty address set does not hide the peer: it is announced with 0.0.0.0.
  responder_->play(peer(txt("p-1", "12"), {}));
  auto events = sink_.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"ip\":\"0.0.0.0\""), std::string::npos);
}

TEST_F(Presence, ARemovalDropsTheMachineOnceWhateverItsAccount) {
  ASSERT_TRUE(start().ok());
  responder_->play(peer(txt("p-1", "12")));
  ASSERT_EQ(sink_.wait_for(1).size(), 1u);
  testing::internal::CaptureStderr();
  // A removal carries only a name, so the account cannot be checked and the id is taken from the
  // name. The first three names have the wrong prefix, no id, or "12x", and are ignored; the
  // fourth removes the machine, and the fifth finds it already gone.
  for (const char* name : {"Other-12._varnoth._tcp.local.", "Varnoth-.x", "Varnoth-12x._varnoth._tcp.local.",
                           "Varnoth-12._varnoth._tcp.local.", "Varnoth-12._varnoth._tcp.local."})
    responder_->play(ServiceRemoved{lan::kServiceType, name});
  // This peer's event comes after the removals have been handled, so exactly three events in total
  // prove that just one of them was reported.
  responder_->play(peer(txt("p-1", "13")));
  auto events = sink_.wait_for(3);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(events, (std::vector<std::string>{online(12), "presence_offline {\"machine_id\":12}", online(13)}));
  EXPECT_NE(log.find("[presence] offline: machine_id=12\n"), std::string::npos);
}

TEST_F(Presence, StopWithdrawsTheServiceOnceAndEmptiesTheMap) {
  ASSERT_TRUE(start().ok());
  responder_->play(peer(txt("p-1", "12")));
  ASSERT_EQ(sink_.wait_for(1).size(), 1u);
  responder_->take_calls();
  testing::internal::CaptureStderr();
  lan::presence::stop(*state_);
  // The second stop finds nothing registered: it must not log, call the responder or fail.
  lan::presence::stop(*state_);
  // The browse task writes its line for the peer just after the event the test waited for,
  // so that line may still land here.
  std::string log = testing::internal::GetCapturedStderr();
  const std::string late = "[presence] online: machine_id=12\n";
  if (auto at = log.find(late); at != std::string::npos) log.erase(at, late.size());
  EXPECT_EQ(log, "[presence] unregistered Varnoth-1._varnoth._tcp.local.\n");
  EXPECT_EQ(responder_->take_calls(), (std::vector<std::string>{"unregister Varnoth-1._varnoth._tcp.local."}));
  EXPECT_TRUE(lan::presence::snapshot(*state_).empty());
  // One event is already recorded, so this returns at once and checks that the stop added none so
  // far.
  EXPECT_EQ(sink_.wait_for(1).size(), 1u);  // no offline event
}

TEST_F(Presence, ASecondStartTakesOverTheBrowseWithItsOwnFilter) {
  ASSERT_TRUE(start("p-1", 1).ok());
  responder_->play(peer(txt("p-1", "12")));
  ASSERT_EQ(sink_.wait_for(1).size(), 1u);
  responder_->take_calls();
  // The machine id is part of the service name, so the old name is withdrawn before the new one is
  // registered.
  ASSERT_TRUE(start("p-1", 12).ok());
  EXPECT_EQ(responder_->take_calls(),
            (std::vector<std::string>{"unregister Varnoth-1._varnoth._tcp.local.",
                                      "register Varnoth-12._varnoth._tcp.local.", "browse _varnoth._tcp.local."}));
  // The map keeps its entries; the new task filters with machine id 12, so 12 is now its own.
  responder_->play(peer(txt("p-1", "12")));
  // Id 1 was this machine's own under the first start and is now an ordinary peer. Its event
  // directly follows the first one, which shows that 12 was filtered out just before it and that
  // the old browse no longer reports.
  responder_->play(peer(txt("p-1", "1")));
  auto events = sink_.wait_for(2);
  EXPECT_EQ(events, (std::vector<std::string>{online(12), online(1)}));
  // One entry is 12, kept from the first start; the other is 1, found by the second.
  EXPECT_EQ(lan::presence::snapshot(*state_).size(), 2u);
}

TEST_F(Presence, AStartForAnotherAccountForgetsThePreviousAccountsPeers) {
  ASSERT_TRUE(start("p-1", 1).ok());
  responder_->play(peer(txt("p-1", "12")));
  ASSERT_EQ(sink_.wait_for(1).size(), 1u);
  lan::presence::stop(*state_);
  // The old browse refills the map after the stop, as peers announce again.
  responder_->play(peer(txt("p-1", "12")));
  // The second event shows that a stop empties the map but leaves the browse running, which is why
  // the next start has to clear entries left by another account.
  ASSERT_EQ(sink_.wait_for(2).size(), 2u);
  ASSERT_EQ(lan::presence::snapshot(*state_).size(), 1u);
  ASSERT_TRUE(start("p-2", 1).ok());
  EXPECT_TRUE(lan::presence::snapshot(*state_).empty());
  // The same account again keeps what it has.
  responder_->play(peer(txt("p-2", "14")));
  ASSERT_EQ(sink_.wait_for(3).size(), 3u);
  ASSERT_TRUE(start("p-2", 1).ok());
  // Machine 14 is still listed: a restart clears the map only when the account changes.
  EXPECT_EQ(lan::presence::snapshot(*state_).size(), 1u);
}

}  // namespace
