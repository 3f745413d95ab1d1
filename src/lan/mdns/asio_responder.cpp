// The program's own multicast DNS responder and browser on UDP 224.0.0.251:5353 (IPv4).
//
// Everything below runs on the responder's one thread: the public calls post a message to it.
// A tick every 100 ms drives probing, announcing, the browse queries, cache expiry and the
// refresh queries; the interface list is read again every 2 s. Nothing is joined or sent
// before the first registration or browse.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "lan/mdns/messages.h"
#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"
#include "platform/interfaces.h"

namespace lan::mdns {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 5353;
const auto kGroup = asio::ip::make_address_v4("224.0.0.251");
constexpr std::size_t kMaxCache = 4096;
constexpr std::uint32_t kMaxTtl = 7 * 24 * 3600;
constexpr auto kTick = 100ms;
constexpr auto kInterfacePoll = 2s;
constexpr auto kMaxQueryInterval = std::chrono::seconds(3600);

struct Interface {
  std::string name;
  unsigned index = 0;
  std::uint32_t address = 0;
};

struct Published {
  ServiceInfo info;
  int probes_sent = 0;     // 3 probes, 250 ms apart
  int announces_sent = 0;  // then 2 announcements, 1 s apart
  Clock::time_point next;
  bool conflict_logged = false;
  bool live() const { return probes_sent >= 3; }
};

struct Browse {
  std::shared_ptr<EventStream> stream;
  Clock::time_point next_query;
  Clock::duration interval = 1s;
};

struct Cached {
  ResourceRecord record;
  Clock::time_point received;
  Clock::time_point expires;
  int refreshes = 0;  // queries sent at 80, 85, 90, 95 % of the lifetime
};

struct Instance {
  std::string type;
  std::string full_name;
  std::optional<ServiceInfo> resolved;
  Clock::time_point last_query{};
};

class AsioResponder final : public Responder {
 public:
  explicit AsioResponder(Ttls ttls) : ttls_(ttls), socket_(io_), tick_(io_), work_(io_.get_executor()) {}

  ~AsioResponder() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    for (auto& [type, b] : browses_) b.stream->close();
  }

  core::Status open() {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return core::err(fmt::format("socket: {}", ec.message()));
    socket_.set_option(udp::socket::reuse_address(true), ec);
    int yes = 1;
#ifdef SO_REUSEPORT
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
#endif
#ifdef IP_MULTICAST_ALL
    int no = 0;
    setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &no, sizeof no);
#endif
    setsockopt(socket_.native_handle(), IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes);
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), kPort), ec);
    if (ec) return core::err(fmt::format("bind 0.0.0.0:{}: {}", kPort, ec.message()));
    socket_.set_option(asio::ip::multicast::hops(255), ec);
    socket_.set_option(asio::ip::multicast::enable_loopback(true), ec);
    socket_.non_blocking(true, ec);
    thread_ = std::thread([this] {
#ifdef __APPLE__
      pthread_setname_np("mdns");
#else
      pthread_setname_np(pthread_self(), "mdns");
#endif
      io_.run();
    });
    return {};
  }

  core::Status disable_interface(const std::string& name) override {
    asio::post(io_, [this, name] {
      disabled_.insert(name);
      if (active_) refresh_interfaces(Clock::now());
    });
    return {};
  }

  core::Status register_service(const ServiceInfo& info) override {
    asio::post(io_, [this, info] {
      activate();
      auto& p = published_[lower_name(info.full_name())];
      p = Published{info};
      p.next = Clock::now();
      run_schedule(Clock::now());
    });
    return {};
  }

  core::Status unregister(const std::string& full_name) override {
    asio::post(io_, [this, key = lower_name(full_name)] {
      auto it = published_.find(key);
      if (it == published_.end()) return;
      for (const auto& iface : interfaces_) send(goodbye(it->second.info, iface.address), iface);
      published_.erase(it);
    });
    return {};
  }

  core::Result<std::shared_ptr<EventStream>> browse(const std::string& type) override {
    auto stream = std::make_shared<EventStream>();
    asio::post(io_, [this, type, stream] {
      activate();
      auto key = lower_name(type);
      browses_[key] = Browse{stream, Clock::now()};
      stream->push(SearchStarted{});
      // The new browse hears of every service of the type already known.
      for (auto& [name, inst] : instances_)
        if (same_name(inst.type, type)) inst.resolved.reset();
      evaluate(Clock::now());
      run_schedule(Clock::now());
    });
    return stream;
  }

 private:
  void activate() {
    if (active_) return;
    active_ = true;
    refresh_interfaces(Clock::now());
    wait_readable();
    schedule_tick();
  }

  void schedule_tick() {
    tick_.expires_after(kTick);
    tick_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      auto now = Clock::now();
      if (now - last_interface_poll_ >= kInterfacePoll) refresh_interfaces(now);
      expire(now);
      run_schedule(now);
      schedule_tick();
    });
  }

  // Joins every enabled, running, multicast-capable non-loopback IPv4 interface and leaves
  // those that went away, changed address or were disabled.
  void refresh_interfaces(Clock::time_point now) {
    last_interface_poll_ = now;
    std::vector<Interface> wanted;
    if (auto list = platform::interface_addresses()) {
      for (const auto& a : *list) {
        if (!a.ipv4 || a.loopback || !a.up || !a.multicast || a.index == 0) continue;
        if (disabled_.count(a.name) != 0) continue;
        bool seen = std::any_of(wanted.begin(), wanted.end(), [&](const Interface& i) { return i.name == a.name; });
        if (!seen) wanted.push_back({a.name, a.index, a.address});
      }
    }
    boost::system::error_code ec;
    for (const auto& old : interfaces_) {
      bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const Interface& i) {
        return i.index == old.index && i.address == old.address;
      });
      if (!kept) socket_.set_option(asio::ip::multicast::leave_group(kGroup, asio::ip::address_v4(old.address)), ec);
    }
    std::vector<Interface> fresh;
    for (const auto& w : wanted) {
      bool had = std::any_of(interfaces_.begin(), interfaces_.end(), [&](const Interface& i) {
        return i.index == w.index && i.address == w.address;
      });
      if (had) continue;
      socket_.set_option(asio::ip::multicast::join_group(kGroup, asio::ip::address_v4(w.address)), ec);
      if (ec) std::fprintf(stderr, "[mdns] cannot join on %s: %s\n", w.name.c_str(), ec.message().c_str());
      fresh.push_back(w);
    }
    interfaces_ = std::move(wanted);
    if (fresh.empty()) return;
    // A new or changed interface: announce there again and query again at once.
    for (auto& [key, p] : published_) {
      if (p.live()) p.announces_sent = 0;
      p.next = now;
    }
    for (auto& [key, b] : browses_) {
      b.next_query = now;
      b.interval = 1s;
    }
  }

  std::vector<ResourceRecord> records_of(const ServiceInfo& info, std::uint32_t iface_address) const {
    return service_records(info, iface_address, ttls_);
  }

  void send(const Message& m, const Interface& iface) {
    auto wire = encode(m);
    if (!wire.ok()) {
      std::fprintf(stderr, "[mdns] cannot encode a message: %s\n", wire.error().c_str());
      return;
    }
    boost::system::error_code ec;
    socket_.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4(iface.address)), ec);
    if (ec) return;
    socket_.send_to(asio::buffer(*wire), udp::endpoint(kGroup, kPort), 0, ec);
  }

  void send_all(const Message& m) {
    for (const auto& iface : interfaces_) send(m, iface);
  }

  // Probes, announcements and browse queries that are due.
  void run_schedule(Clock::time_point now) {
    if (!active_) return;
    for (auto& [key, p] : published_) {
      if (now < p.next) continue;
      if (!p.live()) {
        for (const auto& iface : interfaces_) send(probe(p.info, iface.address, ttls_), iface);
        ++p.probes_sent;
        p.next = now + 250ms;
      } else if (p.announces_sent < 2) {
        for (const auto& iface : interfaces_) send(announcement(p.info, iface.address, ttls_), iface);
        ++p.announces_sent;
        p.next = now + 1s;
      } else {
        p.next = Clock::time_point::max();
      }
    }
    for (auto& [key, b] : browses_) {
      if (now < b.next_query) continue;
      std::vector<ResourceRecord> known;
      for (const auto& c : cache_) {
        if (c.record.type != kPtr || !same_name(c.record.name, key)) continue;
        auto left = std::chrono::duration_cast<std::chrono::seconds>(c.expires - now).count();
        if (left * 2 <= std::int64_t{c.record.ttl}) continue;  // less than half its lifetime left
        auto known_answer = c.record;
        known_answer.ttl = static_cast<std::uint32_t>(left);
        known.push_back(std::move(known_answer));
      }
      send_all(browse_query(key, std::move(known)));
      b.next_query = now + b.interval;
      b.interval = std::min<Clock::duration>(b.interval * 2, kMaxQueryInterval);
    }
  }

  void wait_readable() {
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
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
      if (n < 0) return;
      unsigned index = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          index = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
      auto iface = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface& i) { return i.index == index; });
      // Only what arrives on a joined interface from the mDNS port counts; nothing is answered
      // on a disabled interface.
      if (iface == interfaces_.end() || ntohs(from.sin_port) != kPort) continue;
      auto message = decode(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (!message.ok()) continue;
      if (message->response)
        take_response(*message, Clock::now());
      else
        answer(*message, *iface);
    }
  }

  void answer(const Message& query, const Interface& iface) {
    for (auto& [key, p] : published_) note_conflicts(p, query.authority);
    Message reply;
    reply.response = reply.authoritative = true;
    auto add = [](std::vector<ResourceRecord>& to, const ResourceRecord& r) {
      if (std::none_of(to.begin(), to.end(), [&](const ResourceRecord& x) { return x.same_data(r); })) to.push_back(r);
    };
    auto known = [&](const ResourceRecord& r) {
      return std::any_of(query.answers.begin(), query.answers.end(),
                         [&](const ResourceRecord& k) { return k.same_data(r) && std::uint64_t{k.ttl} * 2 >= r.ttl; });
    };
    for (const auto& q : query.questions) {
      for (const auto& [key, p] : published_) {
        if (!p.live()) continue;
        auto records = records_of(p.info, iface.address);
        for (const auto& r : records) {
          bool type_match = q.type == kAny || q.type == r.type;
          if (!type_match || !same_name(q.name, r.name) || known(r)) continue;
          add(reply.answers, r);
          // With the pointer or the service go the records that resolve it.
          if (r.type == kPtr || r.type == kSrv || r.type == kTxt)
            for (const auto& extra : records)
              if (extra.type != kPtr && !extra.same_data(r)) add(reply.additional, extra);
        }
      }
    }
    if (reply.answers.empty()) return;
    std::erase_if(reply.additional, [&](const ResourceRecord& r) {
      return std::any_of(reply.answers.begin(), reply.answers.end(), [&](const ResourceRecord& a) { return a.same_data(r); });
    });
    send(reply, iface);
  }

  // Another host claims one of our unique names with other data: logged once, name kept.
  void note_conflicts(Published& p, const std::vector<ResourceRecord>& records) {
    if (p.conflict_logged) return;
    auto ours = records_of(p.info, 0);
    for (const auto& r : records) {
      if (r.type == kPtr || r.type == kA) continue;  // shared, or one address per interface
      if (!same_name(r.name, p.info.full_name()) && !same_name(r.name, p.info.host)) continue;
      bool same = std::any_of(ours.begin(), ours.end(), [&](const ResourceRecord& o) { return o.same_data(r); });
      if (same) continue;
      std::fprintf(stderr, "[mdns] name conflict for %s: another host answers for it; the name is kept\n",
                   p.info.full_name().c_str());
      p.conflict_logged = true;
      return;
    }
  }

  void take_response(const Message& m, Clock::time_point now) {
    std::vector<const ResourceRecord*> records;
    for (const auto& r : m.answers) records.push_back(&r);
    for (const auto& r : m.additional) records.push_back(&r);
    for (auto& [key, p] : published_) note_conflicts(p, m.answers);
    for (const auto* received : records) {
      if (received->rclass != kClassIn) continue;
      // A lifetime beyond a week is taken as a week, so that no time computation overflows.
      ResourceRecord clamped = *received;
      clamped.ttl = std::min<std::uint32_t>(clamped.ttl, kMaxTtl);
      const ResourceRecord* r = &clamped;
      if (r->type != kA && r->type != kPtr && r->type != kSrv && r->type != kTxt) continue;
      if (r->ttl == 0) {
        std::erase_if(cache_, [&](const Cached& c) { return c.record.same_data(*r); });
        continue;
      }
      if (r->cache_flush)
        std::erase_if(cache_, [&](const Cached& c) {
          return c.record.type == r->type && same_name(c.record.name, r->name) && !c.record.same_data(*r) &&
                 now - c.received > 1s;
        });
      auto expires = now + std::chrono::seconds(r->ttl);
      auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.record.same_data(*r); });
      if (it != cache_.end()) {
        it->record = *r;
        it->received = now;
        it->expires = expires;
        it->refreshes = 0;
      } else {
        if (cache_.size() >= kMaxCache) cache_.erase(cache_.begin());
        cache_.push_back({*r, now, expires});
      }
    }
    evaluate(now);
  }

  void expire(Clock::time_point now) {
    bool changed = false;
    std::vector<Question> refresh;
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (it->expires <= now) {
        it = cache_.erase(it);
        changed = true;
        continue;
      }
      auto lifetime = std::chrono::seconds(it->record.ttl);
      auto age = now - it->received;
      // Refresh queries at 80, 85, 90 and 95 % of the lifetime, for what a browse needs.
      if (it->refreshes < 4 && age >= lifetime * (80 + 5 * it->refreshes) / 100) {
        ++it->refreshes;
        if (wanted(it->record)) refresh.push_back({it->record.name, it->record.type});
      }
      ++it;
    }
    if (!refresh.empty()) {
      Message q;
      for (auto& r : refresh)
        if (std::find(q.questions.begin(), q.questions.end(), r) == q.questions.end()) q.questions.push_back(r);
      send_all(q);
    }
    if (changed) evaluate(now);
  }

  bool wanted(const ResourceRecord& r) const {
    if (r.type == kPtr) return browses_.count(lower_name(r.name)) != 0;
    for (const auto& [name, inst] : instances_) {
      if (same_name(name, r.name)) return true;
      if (r.type == kA && inst.resolved && same_name(inst.resolved->host, r.name)) return true;
    }
    return false;
  }

  const Cached* find(std::uint16_t type, const std::string& name) const {
    for (const auto& c : cache_)
      if (c.record.type == type && same_name(c.record.name, name)) return &c;
    return nullptr;
  }

  // Compares what the cache holds for each browsed type with what its browse was told, and
  // tells it of resolutions, changes and removals; asks for what a found service lacks.
  void evaluate(Clock::time_point now) {
    std::set<std::string> present;
    for (const auto& [type_key, b] : browses_) {
      for (const auto& c : cache_) {
        if (c.record.type != kPtr || !same_name(c.record.name, type_key)) continue;
        const std::string& full = c.record.target;
        std::string suffix = "." + type_key;
        if (full.size() <= suffix.size() || !same_name(full.substr(full.size() - suffix.size()), suffix)) continue;
        auto key = lower_name(full);
        present.insert(key);
        auto [it, added] = instances_.try_emplace(key, Instance{c.record.name, full});
        if (added) b.stream->push(ServiceFound{c.record.name, full});
        const Cached* srv = find(kSrv, full);
        const Cached* txt = find(kTxt, full);
        std::set<std::uint32_t> addresses;
        if (srv)
          for (const auto& a : cache_)
            if (a.record.type == kA && same_name(a.record.name, srv->record.target)) addresses.insert(a.record.address);
        if (!srv || !txt || addresses.empty()) {
          if (now - it->second.last_query >= 1s) {
            it->second.last_query = now;
            Message q;
            if (!srv || !txt) q.questions.push_back({full, kAny});
            if (srv && addresses.empty()) q.questions.push_back({srv->record.target, kA});
            send_all(q);
          }
          continue;
        }
        ServiceInfo info;
        info.type = c.record.name;
        info.instance = full.substr(0, full.size() - suffix.size());
        info.host = srv->record.target;
        info.port = srv->record.port;
        info.addresses = std::move(addresses);
        info.txt = txt_properties(txt->record.strings);
        if (it->second.resolved != info) {
          it->second.resolved = info;
          b.stream->push(ServiceResolved{info});
        }
      }
    }
    for (auto it = instances_.begin(); it != instances_.end();) {
      bool has_srv = find(kSrv, it->first) != nullptr;
      if (present.count(it->first) != 0 && (has_srv || !it->second.resolved)) {
        ++it;
        continue;
      }
      if (auto b = browses_.find(lower_name(it->second.type)); b != browses_.end())
        b->second.stream->push(ServiceRemoved{it->second.type, it->second.full_name});
      it = instances_.erase(it);
    }
  }

  Ttls ttls_;
  asio::io_context io_;
  udp::socket socket_;
  asio::steady_timer tick_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;

  bool active_ = false;
  std::set<std::string> disabled_;
  std::vector<Interface> interfaces_;
  Clock::time_point last_interface_poll_{};
  std::map<std::string, Published> published_;
  std::map<std::string, Browse> browses_;
  std::vector<Cached> cache_;
  std::map<std::string, Instance> instances_;
};

}  // namespace

core::Result<std::shared_ptr<Responder>> make_asio_responder(Ttls ttls) {
  auto responder = std::make_shared<AsioResponder>(ttls);
  if (auto opened = responder->open(); !opened.ok()) return std::move(opened).take_error();
  return std::shared_ptr<Responder>(std::move(responder));
}

}  // namespace lan::mdns
