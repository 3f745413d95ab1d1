#pragma once
// The records the browser keeps from other hosts' responses: indexed by name and type, each
// with the host that sent it, bounded in total and per sender. When it is full, a new record
// takes the place of the oldest one that the caller does not protect, or is refused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lan/mdns/packet.h"

namespace lan::mdns {

using Clock = std::chrono::steady_clock;

struct CachedRecord {
  ResourceRecord record;
  std::uint32_t sender = 0;  // IPv4 address, host order
  Clock::time_point received;
  Clock::time_point expires;
  int refreshes = 0;  // refresh queries asked at 80, 85, 90, 95 % of the lifetime
};

struct CacheLimits {
  std::size_t total = 4096;
  std::size_t per_sender = 256;
};

class Cache {
 public:
  using Limits = CacheLimits;
  using Protected = std::function<bool(const CachedRecord&)>;

  explicit Cache(Limits limits = {}) : limits_(limits) {}

  enum class Added { kNew, kRefreshed, kRefused };
  // A record with a lifetime: refreshes the same record, or adds it when its sender holds
  // fewer than its share and there is room (made by evicting an unprotected record).
  Added add(const ResourceRecord& r, std::uint32_t sender, Clock::time_point now, const Protected& keep);
  // A goodbye: the same record, whoever sent it. True when one was held.
  bool remove(const ResourceRecord& r);
  // A cache-flush record: the other records of its name and type older than a second go.
  void flush_others(const ResourceRecord& r, Clock::time_point now);
  // Every record of the name and type.
  void remove_all(std::uint16_t type, std::string_view name);
  // Drops what has expired; true when anything went.
  bool expire(Clock::time_point now);

  // The records of a name and type, in the order they came.
  const std::vector<CachedRecord>* find(std::uint16_t type, std::string_view name) const;
  const CachedRecord* first(std::uint16_t type, std::string_view name) const;
  template <class F>
  void for_each(F&& f) {
    for (auto& [key, records] : records_)
      for (auto& c : records) f(c);
  }

  // The records added or removed since the last call, each once per change.
  struct Change {
    ResourceRecord record;
    bool added;
  };
  std::vector<Change> take_changes() { return std::exchange(changes_, {}); }

  std::size_t size() const { return size_; }
  std::size_t held_from(std::uint32_t sender) const;

 private:
  using Key = std::pair<std::string, std::uint16_t>;  // lower-case name, type
  bool evict_one(const Protected& keep);
  void erase_at(std::map<Key, std::vector<CachedRecord>>::iterator it, std::size_t i);

  Limits limits_;
  std::map<Key, std::vector<CachedRecord>> records_;
  std::map<std::uint32_t, std::size_t> per_sender_;
  std::size_t size_ = 0;
  std::vector<Change> changes_;
};

}  // namespace lan::mdns
