// The program's own multicast DNS responder and browser on UDP 224.0.0.251:5353 (IPv4): the
// socket, the thread and the interfaces around the engine (lan/mdns/engine.h), which decides
// what is sent.
//
// Everything below runs on the responder's one thread: the public calls post a message to it.
// A tick every 100 ms drives the engine; the interface list is read again every 2 s. Nothing
// is joined or sent before the first registration or browse.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "lan/mdns/engine.h"
#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"
#include "platform/interfaces.h"

namespace lan::mdns {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 5353;
const auto kGroup = asio::ip::make_address_v4("224.0.0.251");
constexpr auto kTick = 100ms;
constexpr auto kInterfacePoll = 2s;

class AsioResponder final : public Responder {
 public:
  explicit AsioResponder(Ttls ttls) : engine_(ttls), socket_(io_), tick_(io_), work_(io_.get_executor()) {}

  // The queued messages are dropped with the stop, so no goodbye goes out here for services still
  // registered. The join must come before any member dies, since the thread uses them; after a
  // failed open there is no thread to join.
  ~AsioResponder() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Called once, before any other call. The socket is set up on the caller's thread so that a
  // failed bind can be returned; the responder's thread starts last and owns the socket from then
  // on.
  core::Status open() {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return core::err(fmt::format("socket: {}", ec.message()));
    socket_.set_option(udp::socket::reuse_address(true), ec);
    int yes = 1;
#ifdef SO_REUSEPORT
    // Port sharing lets this socket bind beside a system mDNS daemon that already holds 5353.
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
#endif
#ifdef IP_MULTICAST_ALL
    // By default Linux also delivers groups that other sockets of the host joined; turned off,
    // only this socket's own memberships count.
    int no = 0;
    setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &no, sizeof no);
#endif
    // Makes the kernel report each packet's arrival interface, which receive_all looks up.
    setsockopt(socket_.native_handle(), IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes);
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), kPort), ec);
    if (ec) return core::err(fmt::format("bind 0.0.0.0:{}: {}", kPort, ec.message()));
    // Multicast DNS packets are sent with an IP TTL of 255.
    socket_.set_option(asio::ip::multicast::hops(255), ec);
    // Loopback lets other programs on this host hear the responder; its own packets come back to
    // it as well.
    socket_.set_option(asio::ip::multicast::enable_loopback(true), ec);
    socket_.non_blocking(true, ec);
    thread_ = std::thread([this] {
#ifdef __APPLE__
      pthread_setname_np("mdns");
#else
      pthread_setname_np(pthread_self(), "mdns");
#endif
      // The work guard keeps run() from returning while nothing is pending, as is the case before
      // the first registration or browse.
      io_.run();
    });
    return {};
  }

  core::Status disable_interface(const std::string& name) override {
    asio::post(io_, [this, name] {
      disabled_.insert(name);
      // Before activation the name is just remembered, and the first refresh takes it into
      // account.
      if (active_) refresh_interfaces(Clock::now());
    });
    return {};
  }

  // Success means that the message was posted; what the engine does with it later is not reported
  // back.
  core::Status register_service(const ServiceInfo& info) override {
    asio::post(io_, [this, info] {
      activate();
      engine_.publish(info, Clock::now());
      flush();
    });
    return {};
  }

  core::Status unregister(const std::string& full_name) override {
    // This does not activate the responder: without an earlier registration there is nothing to
    // withdraw.
    asio::post(io_, [this, full_name] {
      engine_.withdraw(full_name);
      flush();
    });
    return {};
  }

  core::Result<std::shared_ptr<EventStream>> browse(const std::string& type) override {
    // The caller gets the stream at once, possibly still empty; its events are pushed later from
    // the responder's thread.
    auto stream = std::make_shared<EventStream>();
    asio::post(io_, [this, type, stream] {
      activate();
      engine_.browse(type, stream, Clock::now());
      flush();
    });
    return stream;
  }

 private:
  void activate() {
    if (active_) return;
    active_ = true;
    // The interfaces come first because the engine queues packets only for those it knows: a
    // publish before this would send its first probe nowhere.
    refresh_interfaces(Clock::now());
    wait_readable();
    schedule_tick();
  }

  // The next tick is armed after the work of this one, so ticks never overlap and the period is
  // 100 ms plus the time the work takes. A timer error ends the chain.
  void schedule_tick() {
    tick_.expires_after(kTick);
    tick_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      auto now = Clock::now();
      if (now - last_interface_poll_ >= kInterfacePoll) refresh_interfaces(now);
      engine_.tick(now);
      flush();
      schedule_tick();
    });
  }

  // Joins every enabled, running, multicast-capable non-loopback IPv4 interface and leaves
  // those that went away, changed address or were disabled.
  void refresh_interfaces(Clock::time_point now) {
    last_interface_poll_ = now;
    std::vector<Interface> wanted;
    // If the list cannot be read, no interface is wanted and the joined groups are left until a
    // later poll reads it again.
    if (auto list = platform::interface_addresses()) {
      for (const auto& a : *list) {
        if (!a.ipv4 || a.loopback || !a.up || !a.multicast || a.index == 0) continue;
        if (disabled_.count(a.name) != 0) continue;
        // One entry per interface name: with two IPv4 addresses on the same interface, the first
        // one listed is used.
        bool seen = std::any_of(wanted.begin(), wanted.end(), [&](const Interface& i) { return i.name == a.name; });
        if (!seen) wanted.push_back({a.name, a.index, a.address});
      }
    }
    // This refers to the engine's own list, so both loops must finish before set_interfaces
    // replaces it.
    const auto& joined = engine_.interfaces();
    auto same = [](const Interface& a, const Interface& b) { return a.index == b.index && a.address == b.address; };
    boost::system::error_code ec;
    // An interface that keeps its index but gets a new address matches nothing in the new list:
    // the old membership is left here and the new one joined below.
    for (const auto& old : joined)
      if (std::none_of(wanted.begin(), wanted.end(), [&](const Interface& w) { return same(w, old); }))
        socket_.set_option(asio::ip::multicast::leave_group(kGroup, asio::ip::address_v4(old.address)), ec);
    for (const auto& w : wanted) {
      if (std::any_of(joined.begin(), joined.end(), [&](const Interface& i) { return same(i, w); })) continue;
      socket_.set_option(asio::ip::multicast::join_group(kGroup, asio::ip::address_v4(w.address)), ec);
      if (ec) std::fprintf(stderr, "[mdns] cannot join on %s: %s\n", w.name.c_str(), ec.message().c_str());
    }
    // A new interface only makes the engine's services and browses due; their packets are queued
    // by the next tick or by the publish or browse that follows.
    engine_.set_interfaces(std::move(wanted), now);
    flush();
  }

  // Sends what the engine has to send.
  void flush() {
    for (const auto& out : engine_.take_outgoing()) {
      auto wire = encode(out.message);
      if (!wire.ok()) {
        std::fprintf(stderr, "[mdns] cannot encode a message: %s\n", wire.error().c_str());
        continue;
      }
      boost::system::error_code ec;
      // One socket serves all interfaces, so the outgoing one is chosen anew for each message. If
      // that fails the message is skipped, as it would otherwise leave through the previous
      // choice.
      socket_.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4(out.interface.address)), ec);
      if (ec) continue;
      socket_.send_to(asio::buffer(*wire), udp::endpoint(kGroup, kPort), 0, ec);
    }
  }

  void wait_readable() {
    // The wait fires once, so it is armed again after the socket has been drained.
    socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& ec) {
      if (ec) return;
      receive_all();
      wait_readable();
    });
  }

  void receive_all() {
    char buffer[9000];
    char control[256];
    for (;;) {
      sockaddr_in from{};
      iovec iov{buffer, sizeof buffer};
      // Built anew for each packet because recvmsg overwrites the name and control lengths.
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
      // An empty socket ends the loop here, and so does any other error; the next wait picks up
      // from there.
      if (n < 0) return;
      // Stays 0 when the packet carries no interface information, which matches nothing, since
      // index 0 is never joined.
      unsigned index = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          index = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
      const auto& joined = engine_.interfaces();
      auto iface = std::find_if(joined.begin(), joined.end(), [&](const Interface& i) { return i.index == index; });
      // Only what arrives on a joined interface from the mDNS port counts; nothing is answered
      // on a disabled interface.
      if (iface == joined.end() || ntohs(from.sin_port) != kPort) continue;
      engine_.receive(std::string_view(buffer, static_cast<std::size_t>(n)), *iface, ntohl(from.sin_addr.s_addr),
                      Clock::now());
      // Answers leave before the next packet is read rather than waiting for a tick.
      flush();
    }
  }

  Engine engine_;
  // Declared before the socket, the timer and the work guard, which are built on it and must be
  // destroyed first.
  asio::io_context io_;
  udp::socket socket_;
  asio::steady_timer tick_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;

  bool active_ = false;
  std::set<std::string> disabled_;
  Clock::time_point last_interface_poll_{};
};

}  // namespace

core::Result<std::shared_ptr<Responder>> make_asio_responder(Ttls ttls) {
  auto responder = std::make_shared<AsioResponder>(ttls);
  if (auto opened = responder->open(); !opened.ok()) return std::move(opened).take_error();
  return std::shared_ptr<Responder>(std::move(responder));
}

}  // namespace lan::mdns
