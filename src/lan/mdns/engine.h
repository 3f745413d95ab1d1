#pragma once
// What the responder does, without sockets or threads: the published services (probing,
// announcing, answering), the browses (queries, the cache, resolving instances, the events)
// and the packets all that sends. The caller owns the socket and the clock: it hands in each
// received packet and a tick every 100 ms, and sends what `take_outgoing` gives.
//
// Bounds against a busy or hostile network: only records a browse asked about are cached,
// each sender holds a bounded share, a listed service's records are never evicted; a record
// is multicast at most once a second per interface (a quarter second for probes); instances
// that do not resolve are asked about at a bounded rate, a few times, then forgotten.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lan/mdns/cache.h"
#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"

namespace lan::mdns {

struct Interface {
  std::string name;
  unsigned index = 0;
  std::uint32_t address = 0;  // host order

  bool operator==(const Interface&) const = default;
};

struct Outgoing {
  Message message;
  Interface interface;
};

// Bounds of the engine; tests shrink them.
struct EngineLimits {
  CacheLimits cache;
  std::uint32_t max_ttl = 4500;             // lifetimes taken from peers are cut to this
  std::size_t questions_per_packet = 16;    // in the queries for instances and refreshes
  Clock::duration question_interval = std::chrono::milliseconds(500);  // between such queries
  int asks = 3;                             // questions about an instance that does not resolve
  Clock::duration forget_after = std::chrono::seconds(10);   // then it is forgotten
  Clock::duration ignore_after_forgetting = std::chrono::minutes(10);  // and not asked about again
  std::size_t known_answers = 32;           // per browse query
};

class Engine {
 public:
  explicit Engine(Ttls ttls, EngineLimits limits = {});
  ~Engine();

  // The interfaces in use. A new or changed one gets announcements and browse queries again.
  void set_interfaces(std::vector<Interface> interfaces, Clock::time_point now);
  const std::vector<Interface>& interfaces() const { return interfaces_; }

  void publish(const ServiceInfo& info, Clock::time_point now);
  void withdraw(const std::string& full_name);
  // From now on the type's events go to `stream`; it hears of every service already known.
  void browse(const std::string& type, std::shared_ptr<EventStream> stream, Clock::time_point now);

  // One packet received on `on` from the IPv4 address `sender`.
  void receive(std::string_view packet, const Interface& on, std::uint32_t sender, Clock::time_point now);
  // Probes, announcements and queries that are due; expiry of the cache.
  void tick(Clock::time_point now);

  std::vector<Outgoing> take_outgoing() { return std::exchange(outgoing_, {}); }
  const Cache& cache() const { return cache_; }

 private:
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
    Clock::duration interval = std::chrono::seconds(1);
  };
  struct Instance {
    std::string type;
    std::string full_name;
    std::optional<ServiceInfo> resolved;
    bool has_pointer = true;
    std::string host;  // its SRV target, lower case
    int asks = 0;
    Clock::time_point next_ask;
    Clock::time_point forget_at;
  };

  void send(const Message& m, const Interface& iface);
  void send_all(const Message& m);
  // Drops the records multicast on the interface less than `gap` ago, and notes the rest as
  // multicast now.
  void keep_unrepeated(std::vector<ResourceRecord>& records, const Interface& iface, Clock::time_point now,
                       Clock::duration gap);
  void run_schedule(Clock::time_point now);
  void ask(Clock::time_point now);
  void answer(const Message& query, const Interface& iface, Clock::time_point now);
  void note_conflicts(Published& p, const std::vector<ResourceRecord>& records);
  void take_response(const Message& m, std::uint32_t sender, Clock::time_point now);
  void take_record(const ResourceRecord& received, std::uint32_t sender, Clock::time_point now);
  bool wanted(const ResourceRecord& r) const;
  bool listed(const CachedRecord& c) const;
  void note_instance(const std::string& type, const std::string& full_name, Clock::time_point now);
  void set_host(const std::string& key, Instance& inst, std::string host);
  std::map<std::string, Instance>::iterator drop(std::map<std::string, Instance>::iterator it);
  void refresh(Clock::time_point now);
  void forget_unresolved(Clock::time_point now);
  void evaluate(Clock::time_point now);
  void evaluate_instance(const std::string& key, Clock::time_point now);
  void push(const std::string& type, BrowseEvent event);

  Ttls ttls_;
  EngineLimits limits_;
  std::vector<Interface> interfaces_;
  std::map<std::string, Published> published_;
  std::map<std::string, Browse> browses_;
  Cache cache_;
  std::map<std::string, Instance> instances_;
  std::map<std::string, std::set<std::string>> by_host_;  // SRV target -> instances
  std::set<std::string> dirty_;  // instances to look at again
  std::map<std::string, Clock::time_point> forgotten_;  // name -> not asked about before then
  std::vector<Question> refresh_questions_;
  Clock::time_point next_questions_{};
  // (interface index, record) -> when it was last multicast there.
  std::map<std::pair<unsigned, std::string>, Clock::time_point> last_multicast_;
  std::vector<Outgoing> outgoing_;
};

}  // namespace lan::mdns
