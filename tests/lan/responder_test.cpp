#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"
#include "netns.h"

namespace {

using namespace std::chrono_literals;
using namespace lan::mdns;

// Reads a browse's events on a thread of its own, so the test can wait with a bound.
class Collector {
 public:
  explicit Collector(std::shared_ptr<EventStream> stream) : stream_(std::move(stream)) {
    thread_ = std::thread([this] {
      while (auto e = stream_->next()) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(*e));
        changed_.notify_all();
      }
    });
  }
  ~Collector() {
    stream_->close();
    thread_.join();
  }
  // The first event after `from` that `match` accepts, waiting at most `limit`.
  template <class T>
  std::optional<T> wait(std::chrono::milliseconds limit, const std::function<bool(const T&)>& match = {}) {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = seen_; i < events_.size(); ++i)
        if (auto* t = std::get_if<T>(&events_[i]); t && (!match || match(*t))) {
          found = *t;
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
  std::vector<BrowseEvent> events_;
  std::size_t seen_ = 0;
  std::thread thread_;
};

constexpr const char* kType = "_varnoth._tcp.local.";

ServiceInfo service(const std::string& address) {
  return *ServiceInfo::make(kType, "Varnoth-7", "varnoth-7.local.", address, 17847,
                            {{"profile_id", "p-1"}, {"machine_id", "7"}, {"flag", std::nullopt}});
}

class Responders : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(peer_.ok());
    auto here = make_asio_responder({3, 3});
    ASSERT_TRUE(here.ok()) << here.error();
    here_ = *here;
    peer_.run([&] {
      auto there = make_asio_responder({3, 3});
      ASSERT_TRUE(there.ok()) << there.error();
      there_ = *there;
    });
    ASSERT_TRUE(there_);
    browse_.emplace(*there_->browse(kType));
  }
  void TearDown() override { browse_.reset(); }

  static bool resolves_here(const ServiceResolved& r) {
    return r.info.addresses == std::set<std::uint32_t>{*parse_ipv4(test::kHereAddress)};
  }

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
  ASSERT_TRUE(here_->unregister("varnoth-7._VARNOTH._tcp.local.").ok());
  auto removed = browse_->wait<ServiceRemoved>(5s);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->full_name, "Varnoth-7._varnoth._tcp.local.");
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
  EXPECT_FALSE(browse_->wait<ServiceRemoved>(1s));
}

TEST_F(Responders, AVanishedHostIsDroppedWhenItsRecordsExpire) {
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  ASSERT_TRUE(browse_->wait<ServiceResolved>(10s));
  here_.reset();  // gone without a goodbye
  EXPECT_TRUE(browse_->wait<ServiceRemoved>(10s));
}

TEST_F(Responders, ADisabledInterfaceIsNeitherJoinedNorAnsweredOn) {
  ASSERT_TRUE(here_->disable_interface("en0").ok());
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  EXPECT_FALSE(browse_->wait<ServiceResolved>(4s));
}

TEST_F(Responders, AChangedInterfaceAddressIsTakenUpWithinSeconds) {
  ASSERT_TRUE(here_->register_service(service("0.0.0.0")).ok());
  ASSERT_TRUE(browse_->wait<ServiceResolved>(10s, resolves_here));
  ASSERT_EQ(std::system("ip addr del 192.168.77.1/24 dev en0 && ip addr add 192.168.77.3/24 dev en0"), 0);
  auto moved = browse_->wait<ServiceResolved>(10s, [](const ServiceResolved& r) {
    return r.info.addresses == std::set<std::uint32_t>{*parse_ipv4("192.168.77.3")};
  });
  EXPECT_TRUE(moved);
}

TEST_F(Responders, AConflictingClaimIsLoggedAndTheNameKept) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(here_->register_service(service(test::kHereAddress)).ok());
  auto other = service(test::kPeerAddress);
  other.port = 1;
  ASSERT_TRUE(there_->register_service(other).ok());
  std::this_thread::sleep_for(3s);  // probes and announcements of both
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[mdns] name conflict for Varnoth-7._varnoth._tcp.local.: another host answers for it; the name is kept"),
            std::string::npos)
      << log;
}

}  // namespace
