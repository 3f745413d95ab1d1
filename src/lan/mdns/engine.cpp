#include "lan/mdns/engine.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "lan/mdns/messages.h"

namespace lan::mdns {
namespace {

using namespace std::chrono_literals;

constexpr auto kMaxQueryInterval = std::chrono::seconds(3600);
constexpr std::size_t kMaxRefreshQuestions = 256;

// The name, type and data of a record, as one text.
std::string record_key(const ResourceRecord& r) {
  std::string key = fmt::format("{}|{}|", lower_name(r.name), r.type);
  switch (r.type) {
    case kA:
      key += std::to_string(r.address);
      break;
    case kPtr:
      key += lower_name(r.target);
      break;
    case kSrv:
      key += fmt::format("{} {} {} {}", r.priority, r.weight, r.port, lower_name(r.target));
      break;
    case kTxt:
      for (const auto& s : r.strings) key += fmt::format("{}:{}", s.size(), s);
      break;
    default:
      key += r.raw;
  }
  return key;
}

// "Name._varnoth._tcp.local." is an instance of "_varnoth._tcp.local.".
bool instance_of(std::string_view full, std::string_view type) {
  return full.size() > type.size() + 1 && full[full.size() - type.size() - 1] == '.' &&
         same_name(full.substr(full.size() - type.size()), type);
}

int rank(std::uint16_t type) {
  switch (type) {
    case kPtr:
      return 0;
    case kSrv:
    case kTxt:
      return 1;
    case kA:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

Engine::Engine(Ttls ttls, EngineLimits limits) : ttls_(ttls), limits_(limits), cache_(limits.cache) {}

Engine::~Engine() {
  for (auto& [type, b] : browses_) b.stream->close();
}

void Engine::set_interfaces(std::vector<Interface> interfaces, Clock::time_point now) {
  bool fresh = std::any_of(interfaces.begin(), interfaces.end(), [&](const Interface& w) {
    return std::none_of(interfaces_.begin(), interfaces_.end(),
                        [&](const Interface& i) { return i.index == w.index && i.address == w.address; });
  });
  interfaces_ = std::move(interfaces);
  if (!fresh) return;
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

void Engine::publish(const ServiceInfo& info, Clock::time_point now) {
  auto& p = published_[lower_name(info.full_name())];
  p = Published{info};
  p.next = now;
  run_schedule(now);
}

void Engine::withdraw(const std::string& full_name) {
  auto it = published_.find(lower_name(full_name));
  if (it == published_.end()) return;
  for (const auto& iface : interfaces_) send(goodbye(it->second.info, iface.address), iface);
  published_.erase(it);
}

void Engine::browse(const std::string& type, std::shared_ptr<EventStream> stream, Clock::time_point now) {
  browses_[lower_name(type)] = Browse{stream, now};
  stream->push(SearchStarted{});
  // The new browse hears of every service of the type already known.
  for (auto& [key, inst] : instances_)
    if (same_name(inst.type, type)) {
      inst.resolved.reset();
      dirty_.insert(key);
    }
  evaluate(now);
  run_schedule(now);
}

void Engine::receive(std::string_view packet, const Interface& on, std::uint32_t sender, Clock::time_point now) {
  auto message = decode(packet);
  if (!message.ok()) return;
  if (message->response)
    take_response(*message, sender, now);
  else
    answer(*message, on, now);
}

void Engine::tick(Clock::time_point now) {
  refresh(now);
  forget_unresolved(now);
  run_schedule(now);
  ask(now);
  std::erase_if(last_multicast_, [&](const auto& e) { return now - e.second >= 1s; });
  std::erase_if(forgotten_, [&](const auto& e) { return e.second <= now; });
}

void Engine::send(const Message& m, const Interface& iface) { outgoing_.push_back({m, iface}); }

void Engine::send_all(const Message& m) {
  for (const auto& iface : interfaces_) send(m, iface);
}

void Engine::keep_unrepeated(std::vector<ResourceRecord>& records, const Interface& iface, Clock::time_point now,
                             Clock::duration gap) {
  std::erase_if(records, [&](const ResourceRecord& r) {
    auto [it, added] = last_multicast_.try_emplace({iface.index, record_key(r)}, now);
    if (added) return false;
    if (now - it->second < gap) return true;
    it->second = now;
    return false;
  });
}

// Probes, announcements and browse queries that are due.
void Engine::run_schedule(Clock::time_point now) {
  for (auto& [key, p] : published_) {
    if (now < p.next) continue;
    if (!p.live()) {
      for (const auto& iface : interfaces_) send(probe(p.info, iface.address, ttls_), iface);
      ++p.probes_sent;
      p.next = now + 250ms;
    } else if (p.announces_sent < 2) {
      for (const auto& iface : interfaces_) {
        auto m = announcement(p.info, iface.address, ttls_);
        auto noted = m.answers;
        keep_unrepeated(noted, iface, now, Clock::duration::zero());  // an announcement always goes
        send(m, iface);
      }
      ++p.announces_sent;
      p.next = now + 1s;
    } else {
      p.next = Clock::time_point::max();
    }
  }
  for (auto& [key, b] : browses_) {
    if (now < b.next_query) continue;
    // Known answers: the pointers to resolved services with more than half their lifetime left.
    std::vector<ResourceRecord> known;
    if (const auto* ptrs = cache_.find(kPtr, key))
      for (const auto& c : *ptrs) {
        if (known.size() >= limits_.known_answers) break;
        auto inst = instances_.find(lower_name(c.record.target));
        if (inst == instances_.end() || !inst->second.resolved) continue;
        auto left = std::chrono::duration_cast<std::chrono::seconds>(c.expires - now).count();
        if (left * 2 <= std::int64_t{c.record.ttl}) continue;
        auto known_answer = c.record;
        known_answer.ttl = static_cast<std::uint32_t>(left);
        known.push_back(std::move(known_answer));
      }
    send_all(browse_query(key, std::move(known)));
    b.next_query = now + b.interval;
    b.interval = std::min<Clock::duration>(b.interval * 2, kMaxQueryInterval);
  }
}

// One query for what is due, at most every `question_interval`: refreshes of listed services
// first, then the instances that have not resolved, the least asked first.
void Engine::ask(Clock::time_point now) {
  if (now < next_questions_) return;
  std::vector<Question> questions;
  auto add = [&](Question q) {
    if (std::find(questions.begin(), questions.end(), q) == questions.end()) questions.push_back(std::move(q));
  };
  std::size_t taken = 0;
  for (; taken < refresh_questions_.size() && questions.size() < limits_.questions_per_packet; ++taken)
    add(refresh_questions_[taken]);
  refresh_questions_.erase(refresh_questions_.begin(), refresh_questions_.begin() + static_cast<std::ptrdiff_t>(taken));
  std::vector<Instance*> due;
  for (auto& [key, inst] : instances_)
    if (!inst.resolved && inst.asks < limits_.asks && inst.next_ask <= now) due.push_back(&inst);
  std::sort(due.begin(), due.end(), [](const Instance* a, const Instance* b) {
    return a->asks != b->asks ? a->asks < b->asks : a->next_ask < b->next_ask;
  });
  for (auto* inst : due) {
    if (questions.size() >= limits_.questions_per_packet) break;
    const auto* srv = cache_.first(kSrv, inst->full_name);
    if (!srv || !cache_.first(kTxt, inst->full_name)) add({inst->full_name, kAny});
    if (srv && !cache_.find(kA, srv->record.target)) add({srv->record.target, kA});
    ++inst->asks;
    inst->next_ask = now + std::chrono::seconds(1 << std::min(inst->asks, 10));
  }
  if (questions.empty()) return;
  Message q;
  q.questions = std::move(questions);
  send_all(q);
  next_questions_ = now + limits_.question_interval;
}

void Engine::answer(const Message& query, const Interface& iface, Clock::time_point now) {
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
      auto records = service_records(p.info, iface.address, ttls_);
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
  // A probe is answered again after a quarter second, anything else after a second.
  Clock::duration gap = query.authority.empty() ? Clock::duration(1s) : Clock::duration(250ms);
  keep_unrepeated(reply.answers, iface, now, gap);
  if (reply.answers.empty()) return;
  keep_unrepeated(reply.additional, iface, now, gap);
  send(reply, iface);
}

// Another host claims one of our unique names with other data: logged once, name kept.
void Engine::note_conflicts(Published& p, const std::vector<ResourceRecord>& records) {
  if (p.conflict_logged) return;
  auto ours = service_records(p.info, 0, ttls_);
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

// The records of a response in the order that makes the next ones wanted: pointers to
// instances, then their services and texts, then their hosts' addresses.
void Engine::take_response(const Message& m, std::uint32_t sender, Clock::time_point now) {
  for (auto& [key, p] : published_) note_conflicts(p, m.answers);
  if (browses_.empty()) return;
  for (int phase = 0; phase <= 2; ++phase) {
    if (phase == 2) evaluate(now);  // knows the instances' hosts now
    for (const auto* section : {&m.answers, &m.additional})
      for (const auto& r : *section)
        if (rank(r.type) == phase) take_record(r, sender, now);
  }
  evaluate(now);
}

void Engine::take_record(const ResourceRecord& received, std::uint32_t sender, Clock::time_point now) {
  if (received.rclass != kClassIn || !wanted(received)) return;
  ResourceRecord r = received;
  r.ttl = std::min(r.ttl, limits_.max_ttl);
  if (r.ttl == 0) {
    cache_.remove(r);
    return;
  }
  if (r.cache_flush) cache_.flush_others(r, now);
  auto added = cache_.add(r, sender, now, [this](const CachedRecord& c) { return listed(c); });
  if (added == Cache::Added::kNew && r.type == kPtr) note_instance(r.name, r.target, now);
}

// A pointer of a browsed type to one of its instances; the service and text of a known
// instance; an address of a known instance's host.
bool Engine::wanted(const ResourceRecord& r) const {
  switch (r.type) {
    case kPtr:
      return browses_.count(lower_name(r.name)) != 0 && instance_of(r.target, r.name);
    case kSrv:
    case kTxt:
      return instances_.count(lower_name(r.name)) != 0;
    case kA:
      return by_host_.count(lower_name(r.name)) != 0;
    default:
      return false;
  }
}

// A record of a resolved service: never evicted for another.
bool Engine::listed(const CachedRecord& c) const {
  const auto& r = c.record;
  auto resolved = [&](std::string_view full) {
    auto it = instances_.find(lower_name(full));
    return it != instances_.end() && it->second.resolved.has_value();
  };
  switch (r.type) {
    case kPtr:
      return resolved(r.target);
    case kSrv:
    case kTxt:
      return resolved(r.name);
    case kA: {
      auto h = by_host_.find(lower_name(r.name));
      return h != by_host_.end() && std::any_of(h->second.begin(), h->second.end(), resolved);
    }
    default:
      return false;
  }
}

void Engine::note_instance(const std::string& type, const std::string& full_name, Clock::time_point now) {
  auto key = lower_name(full_name);
  if (instances_.count(key) != 0) return;
  auto& inst = instances_.emplace(key, Instance{type, full_name}).first->second;
  dirty_.insert(key);
  inst.next_ask = now;
  inst.forget_at = now + limits_.forget_after;
  // One forgotten a short while ago is kept only if the rest of its records come unasked.
  if (auto f = forgotten_.find(key); f != forgotten_.end() && f->second > now) inst.asks = limits_.asks;
  push(type, ServiceFound{type, full_name});
}

// Refresh questions at 80, 85, 90 and 95 % of the lifetime of a listed service's records;
// what has expired goes.
void Engine::refresh(Clock::time_point now) {
  cache_.for_each([&](CachedRecord& c) {
    auto lifetime = std::chrono::seconds(c.record.ttl);
    if (c.refreshes >= 4 || now - c.received < lifetime * (80 + 5 * c.refreshes) / 100) return;
    ++c.refreshes;
    if (!listed(c) || refresh_questions_.size() >= kMaxRefreshQuestions) return;
    Question q{c.record.name, c.record.type};
    if (std::find(refresh_questions_.begin(), refresh_questions_.end(), q) == refresh_questions_.end())
      refresh_questions_.push_back(std::move(q));
  });
  if (cache_.expire(now)) evaluate(now);
}

// An instance still unresolved when its time is up is dropped with what the cache holds of
// it, and is not asked about again for a while.
void Engine::forget_unresolved(Clock::time_point now) {
  for (auto it = instances_.begin(); it != instances_.end();) {
    auto& inst = it->second;
    if (inst.resolved || now < inst.forget_at) {
      ++it;
      continue;
    }
    forgotten_[it->first] = now + limits_.ignore_after_forgetting;
    cache_.remove({.name = inst.type, .type = kPtr, .target = inst.full_name});
    cache_.remove_all(kSrv, inst.full_name);
    cache_.remove_all(kTxt, inst.full_name);
    it = drop(it);
  }
  while (forgotten_.size() > limits_.cache.total) forgotten_.erase(forgotten_.begin());
}

void Engine::set_host(const std::string& key, Instance& inst, std::string host) {
  if (inst.host == host) return;
  if (auto old = by_host_.find(inst.host); old != by_host_.end()) {
    old->second.erase(key);
    if (old->second.empty()) by_host_.erase(old);
  }
  inst.host = std::move(host);
  if (!inst.host.empty()) by_host_[inst.host].insert(key);
}

// Tells the browse that the instance is gone.
std::map<std::string, Engine::Instance>::iterator Engine::drop(std::map<std::string, Instance>::iterator it) {
  set_host(it->first, it->second, "");
  push(it->second.type, ServiceRemoved{it->second.type, it->second.full_name});
  return instances_.erase(it);
}

// Looks again at the instances whose records changed.
void Engine::evaluate(Clock::time_point now) {
  for (const auto& change : cache_.take_changes()) {
    const auto& r = change.record;
    if (r.type == kPtr) {
      auto it = instances_.find(lower_name(r.target));
      if (it == instances_.end() || !same_name(it->second.type, r.name)) continue;
      it->second.has_pointer = change.added;  // one pointer per instance: the same data is held once
      dirty_.insert(it->first);
    } else if (r.type == kSrv || r.type == kTxt) {
      if (auto key = lower_name(r.name); instances_.count(key) != 0) dirty_.insert(std::move(key));
    } else if (r.type == kA) {
      if (auto h = by_host_.find(lower_name(r.name)); h != by_host_.end()) dirty_.insert(h->second.begin(), h->second.end());
    }
  }
  for (const auto& key : std::exchange(dirty_, {})) evaluate_instance(key, now);
}

// Compares what the cache holds for an instance with what its browse was told, and tells it
// of a resolution, a change or a removal.
void Engine::evaluate_instance(const std::string& key, Clock::time_point now) {
  auto it = instances_.find(key);
  if (it == instances_.end()) return;
  if (!it->second.has_pointer) {
    drop(it);
    return;
  }
  const auto* srv = cache_.first(kSrv, it->second.full_name);
  if (it->second.resolved && !srv) {
    // Its service went: removed, and found anew from its pointer.
    auto type = it->second.type, full = it->second.full_name;
    drop(it);
    note_instance(type, full, now);
    return;
  }
  auto& inst = it->second;
  set_host(key, inst, srv ? lower_name(srv->record.target) : "");
  const auto* txt = cache_.first(kTxt, inst.full_name);
  std::set<std::uint32_t> addresses;
  if (srv)
    if (const auto* a = cache_.find(kA, srv->record.target))
      for (const auto& x : *a) addresses.insert(x.record.address);
  if (!srv || !txt || addresses.empty()) return;
  ServiceInfo info;
  info.type = inst.type;
  info.instance = inst.full_name.substr(0, inst.full_name.size() - inst.type.size() - 1);
  info.host = srv->record.target;
  info.port = srv->record.port;
  info.addresses = std::move(addresses);
  info.txt = txt_properties(txt->record.strings);
  if (inst.resolved != info) {
    inst.resolved = info;
    push(inst.type, ServiceResolved{std::move(info)});
  }
}

void Engine::push(const std::string& type, BrowseEvent event) {
  if (auto b = browses_.find(lower_name(type)); b != browses_.end()) b->second.stream->push(std::move(event));
}

}  // namespace lan::mdns
