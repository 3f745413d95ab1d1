/*
 * Runs two mDNS responders on the two sides of a private link, one publishing a service and the
 * other browsing for it. The fixture opens the browse before anything is registered; a test then
 * registers, withdraws or disturbs the service and waits, within a bound, for the events a
 * Collector gathers on its own thread. A raw socket host plays a third speaker that floods the
 * link and counts packets. Several tests pass by hearing nothing, so they take their full waiting
 * time.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"
#include "netns.h"

namespace {

using namespace std::chrono_literals;
using namespace lan::mdns;

// Reads a browse's events on a thread of its own, so the test can wait with a bound.
class Collector {
 public:
  // The thread starts in the body, when the mutex, the condition and the list already exist. The
  // lock is taken only after next() has returned, so a test can search the list while the thread
  // is blocked waiting for an event.
  explicit Collector(std::shared_ptr<EventStream> stream) : stream_(std::move(stream)) {
    thread_ = std::thread([this] {
      while (auto e = stream_->next()) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(*e));
        changed_.notify_all();
      }
    });
  }
  // Closing the stream makes next() return nothing and so ends the loop; a join without it could
  // wait for good.
  ~Collector() {
    stream_->close();
    thread_.join();
  }
  // The first event after `from` that `match` accepts, waiting at most `limit`.
  template <class T>
  std::optional<T> wait(std::chrono::milliseconds limit, const std::function<bool(const T&)>& match = {}) {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    // The condition is tested once before any waiting, so events that came earlier are found too,
    // and a limit of 0 ms just searches what has been gathered.
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = seen_; i < events_.size(); ++i)
        if (auto* t = std::get_if<T>(&events_[i]); t && (!match || match(*t))) {
          found = *t;
          // Moves past the match and whatever was skipped before it. With Resolved, Removed,
          // Resolved in the list, waiting for Removed sets this to 2, and the next wait for
          // Resolved finds the third event. A wait that fails leaves it alone, so the same events
          // can be searched again.
          seen_ = i + 1;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::shared_ptr<EventStream> stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared with the reading thread and guarded by mutex_.
  std::vector<BrowseEvent> events_;
  std::size_t seen_ = 0;
  std::thread thread_;
};

constexpr const char* kType = "_varnoth._tcp.local.";

// Two calls with the same address give equal descriptions, so a resolved service can be compared
// whole, including the flag key that has no value.
ServiceInfo service(const std::string& address) {
  return *ServiceInfo::make(kType, "Varnoth-7", "varnoth-7.local.", address, 17847,
                            {{"profile_id", "p-1"}, {"machine_id", "7"}, {"flag", std::nullopt}});
}

// A host on this side of the link that speaks mDNS itself: it multicasts what the test gives
// and counts the packets another host multicasts.
class RawHost {
 public:
  // The responder on this side uses port 5353 as well, so both reuse options have to be set before
  // the bind. Only the bind and the joining of the group decide ok().
  RawHost() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int yes = 1, no = 0, big = 1 << 22;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in any{.sin_family = AF_INET, .sin_port = htons(5353)};
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(0xE00000FB);
    join.imr_interface.s_addr = htonl(*parse_ipv4(test::kHereAddress));
    ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &join.imr_interface, sizeof join.imr_interface);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &no, sizeof no);  // for the peer only
  }
  ~RawHost() { ::close(fd_); }
  bool ok() const { return ok_; }

  void send(const Message& m) {
    // The result of encoding is dereferenced unchecked, so only messages that can be encoded may
    // be passed.
    auto wire = *encode(m);
    sockaddr_in group{.sin_family = AF_INET, .sin_port = htons(5353)};
    group.sin_addr.s_addr = htonl(0xE00000FB);
    ::sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  }
  // The packets that `from` multicasts within `span`; what came before is dropped.
  int count_from(const char* from, std::chrono::milliseconds span) {
    char buffer[9000];
    // Empties the queue without blocking; the loop ends when nothing is left to read.
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    int n = 0;
    auto end = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
      pollfd p{fd_, POLLIN, 0};
      // The cast cuts off fractions of a millisecond, so with 0.4 ms left the timeout would be 0
      // and the loop would spin; the added 1 makes it wait. A timeout leads back to the clock
      // check.
      if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1) <= 0)
        continue;
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length) > 0 &&
          ntohl(sender.sin_addr.s_addr) == *parse_ipv4(from))
        ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class Responders : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(peer_.ok());
    auto here = make_asio_responder({3, 3});
    ASSERT_TRUE(here.ok()) << here.error();
    here_ = *here;
    // An assertion inside this lambda leaves only the lambda, so there_ is checked again after it.
    peer_.run([&] {
      auto there = make_asio_responder({3, 3});
      ASSERT_TRUE(there.ok()) << there.error();
      there_ = *there;
    });
    ASSERT_TRUE(there_);
    browse_.emplace(*there_->browse(kType));
  }
  // Ends the reading thread while the responder behind its stream still exists.
  void TearDown() override { browse_.reset(); }

  static bool resolves_here(const ServiceResolved& r) {
    return r.info.addresses == std::set<std::uint32_t>{*parse_ipv4(test::kHereAddress)};
  }

  // Declared before the responders and so destroyed after them.
  test::PeerNamespace peer_;
  std::shared_ptr<Responder> here_, there_;
  std::optional<Collector> browse_;
};

TEST_F(Responders, APeerResolvesTheServiceAndHearsItsGoodbye) {
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  auto resolved = browse_->wait<ServiceResolved>(10s);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->info, service(test::kHereAddress));
  auto started = std::chrono::steady_clock::now();
  // The case differs from the registered name on purpose: names are matched without regard to
  // case, and the event still carries the spelling that was published.
  ASSERT_TRUE(here_->unregister("varnoth-7._VARNOTH._tcp.local.").ok());
  auto removed = browse_->wait<ServiceRemoved>(5s);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->full_name, "Varnoth-7._varnoth._tcp.local.");
  // Tighter than the wait above, so the removal has to follow from the goodbye promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(Responders, AnyAddressIsAnsweredWithTheInterfacesOwnAndALaterBrowseHearsOfKnownServices) {
  ASSERT_TRUE(here_->register_service(service("0.0.0.0")).ok());
  auto resolved = browse_->wait<ServiceResolved>(10s);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolves_here(*resolved));
  // The newest browse of the type gets the events; the earlier stream hears no more.
  Collector newer(*there_->browse(kType));
  EXPECT_TRUE(newer.wait<ServiceResolved>(5s));
  ASSERT_TRUE(here_->unregister("Varnoth-7._varnoth._tcp.local.").ok());
  EXPECT_TRUE(newer.wait<ServiceRemoved>(5s));
  // The newer browse has already heard the removal, so silence here is not mere delay.
  EXPECT_FALSE(browse_->wait<ServiceRemoved>(1s));
}

TEST_F(Responders, AVanishedHostIsDroppedWhenItsRecordsExpire) {
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  ASSERT_TRUE(browse_->wait<ServiceResolved>(10s));
  here_.reset();  // gone without a goodbye
  EXPECT_TRUE(browse_->wait<ServiceRemoved>(10s));
}

// A host on the link floods the browsing peer with unrelated addresses and 4,000 instances
// that never resolve: the published service stays resolved through several of its short
// lifetimes, and a query costs the browser a handful of packets, counted on the wire.
TEST_F(Responders, FloodsNeitherDropAServiceNorMultiplyTheBrowsersPackets) {
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  ASSERT_TRUE(browse_->wait<ServiceResolved>(10s));
  RawHost host;
  ASSERT_TRUE(host.ok());
  auto flood = [&] {
    for (int i = 0; i < 1500; ++i) {
      Message m;
      m.response = true;
      for (int k = 0; k < 4; ++k)
        m.additional.push_back({.name = fmt::format("host-{}.local.", i * 4 + k), .type = kA, .ttl = 120,
                                .address = 0x0A000000u + static_cast<std::uint32_t>(i * 4 + k)});
      host.send(m);
    }
    for (int i = 0; i < 1000; ++i) {
      Message m;
      m.response = true;
      for (int k = 0; k < 4; ++k)
        m.answers.push_back({.name = kType, .type = kPtr, .ttl = 4500,
                             .target = fmt::format("fake-{}.{}", i * 4 + k, kType)});
      host.send(m);
      if (i % 100 == 99) std::this_thread::sleep_for(10ms);  // within the peer's receive buffer
    }
  };
  flood();
  Message query;
  query.questions.push_back({kType, kPtr});
  host.send(query);
  int first_second = host.count_from(test::kPeerAddress, 1000ms);
  EXPECT_LE(first_second, 5);
  int next = 0;
  // Eight rounds of one second, each with one query, and a second flood at the start of the fifth.
  for (int s = 0; s < 8; ++s) {
    if (s == 4) flood();
    host.send(query);
    next += host.count_from(test::kPeerAddress, 1000ms);
  }
  // Without this a browser that had gone silent would also meet the upper limit of 32 packets.
  EXPECT_GT(next, 0) << "the browser is heard";
  EXPECT_LE(next, 8 * 4);
  auto gone = browse_->wait<ServiceRemoved>(0ms, [](const ServiceRemoved& r) { return r.full_name == "Varnoth-7._varnoth._tcp.local."; });
  EXPECT_FALSE(gone) << "dropped under the flood";
}

TEST_F(Responders, ADisabledInterfaceIsNeitherJoinedNorAnsweredOn) {
  // Comes before the registration, so that not even the first announcement goes out on the link.
  ASSERT_TRUE(here_->disable_interface("en0").ok());
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  EXPECT_FALSE(browse_->wait<ServiceResolved>(4s));
}

TEST_F(Responders, AChangedInterfaceAddressIsTakenUpWithinSeconds) {
  ASSERT_TRUE(here_->register_service(service("0.0.0.0")).ok());
  ASSERT_TRUE(browse_->wait<ServiceResolved>(10s, resolves_here));
  ASSERT_EQ(std::system("ip addr del 192.168.77.1/24 dev en0 && ip addr add 192.168.77.3/24 dev en0"), 0);
  // Asks for the new address alone; an event that still lists the old one, or both, does not
  // count.
  auto moved = browse_->wait<ServiceResolved>(10s, [](const ServiceResolved& r) {
    return r.info.addresses == std::set<std::uint32_t>{*parse_ipv4("192.168.77.3")};
  });
  EXPECT_TRUE(moved);
}

TEST_F(Responders, AConflictingClaimIsLoggedAndTheNameKept) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  auto other = service(test::kPeerAddress);
  // The name is the same while the address and port differ, which is what makes the two claims
  // conflict.
  other.port = 1;
  ASSERT_TRUE(there_->register_service(other).ok());
  std::this_thread::sleep_for(3s);  // probes and announcements of both
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[mdns] name conflict for Varnoth-7._varnoth._tcp.local.: another host answers for it; the name is kept"),
            std::string::npos)
      << log;
}

}  // namespace
