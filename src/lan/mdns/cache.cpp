/*
 * Stores other hosts' records in lists keyed by lower-case name and type, and logs every addition
 * and removal for take_changes. A list is never left empty, size_ equals the number of records
 * held, and per_sender_ counts them by the host that first sent them. Single removals go through
 * erase_at, which keeps these in step; expire drops records in bulk and does the same bookkeeping
 * itself.
 */
#include "lan/mdns/cache.h"

#include <algorithm>

namespace lan::mdns {

Cache::Added Cache::add(const ResourceRecord& r, std::uint32_t sender, Clock::time_point now, const Protected& keep) {
  auto expires = now + std::chrono::seconds(r.ttl);
  Key key{lower_name(r.name), r.type};
  // Looked up before the limits, so a sender at its limit can still renew what is held. A refresh
  // keeps the first sender and logs no change.
  if (auto it = records_.find(key); it != records_.end())
    for (auto& c : it->second)
      if (c.record.same_data(r)) {
        c.record = r;
        c.received = now;
        c.expires = expires;
        c.refreshes = 0;
        return Added::kRefreshed;
      }
  if (held_from(sender) >= limits_.per_sender) return Added::kRefused;
  if (size_ >= limits_.total && !evict_one(keep)) return Added::kRefused;
  // The list is looked up again by key, because the eviction may have erased the one found above.
  records_[std::move(key)].push_back({r, sender, now, expires});
  changes_.push_back({r, true});
  ++per_sender_[sender];
  ++size_;
  return Added::kNew;
}

bool Cache::remove(const ResourceRecord& r) {
  auto it = records_.find({lower_name(r.name), r.type});
  if (it == records_.end()) return false;
  for (std::size_t i = 0; i < it->second.size(); ++i)
    if (it->second[i].record.same_data(r)) {
      erase_at(it, i);
      return true;
    }
  return false;
}

void Cache::flush_others(const ResourceRecord& r, Clock::time_point now) {
  auto it = records_.find({lower_name(r.name), r.type});
  if (it == records_.end()) return;
  // Runs backwards so that an erase does not shift the entries still to be visited.
  for (std::size_t i = it->second.size(); i-- > 0;) {
    const auto& c = it->second[i];
    // The second of grace keeps records that arrived together: an address received 0.2 s ago
    // survives the flush, one from 5 s ago goes.
    if (!c.record.same_data(r) && now - c.received > std::chrono::seconds(1)) {
      // Read before the erase, since removing the last record destroys the list that the loop
      // condition reads.
      bool last = it->second.size() == 1;
      erase_at(it, i);
      if (last) return;
    }
  }
}

void Cache::remove_all(std::uint16_t type, std::string_view name) {
  auto it = records_.find({lower_name(name), type});
  if (it == records_.end()) return;
  for (std::size_t i = it->second.size(); i-- > 0;) {
    bool last = it->second.size() == 1;
    erase_at(it, i);
    if (last) return;
  }
}

bool Cache::expire(Clock::time_point now) {
  bool changed = false;
  for (auto it = records_.begin(); it != records_.end();) {
    auto& list = it->second;
    // Counts and logs the expired records while they still exist; the erase below then drops the
    // same ones.
    for (const auto& c : list)
      if (c.expires <= now) {
        --per_sender_[c.sender];
        changes_.push_back({c.record, false});
      }
    auto before = list.size();
    std::erase_if(list, [&](const CachedRecord& c) { return c.expires <= now; });
    // With three records of which one has expired, before is 3, the list now holds 2, and size_
    // falls by 1.
    size_ -= before - list.size();
    changed |= before != list.size();
    it = list.empty() ? records_.erase(it) : std::next(it);
  }
  if (changed) std::erase_if(per_sender_, [](const auto& p) { return p.second == 0; });
  return changed;
}

const std::vector<CachedRecord>* Cache::find(std::uint16_t type, std::string_view name) const {
  auto it = records_.find({lower_name(name), type});
  return it == records_.end() ? nullptr : &it->second;
}

const CachedRecord* Cache::first(std::uint16_t type, std::string_view name) const {
  const auto* list = find(type, name);
  // front() needs no check because empty lists are erased.
  return list ? &list->front() : nullptr;
}

std::size_t Cache::held_from(std::uint32_t sender) const {
  auto it = per_sender_.find(sender);
  return it == per_sender_.end() ? 0 : it->second;
}

// The oldest record that `keep` does not protect makes room.
bool Cache::evict_one(const Protected& keep) {
  auto oldest = records_.end();
  std::size_t at = 0;
  for (auto it = records_.begin(); it != records_.end(); ++it)
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      const auto& c = it->second[i];
      // Age is compared first, so `keep` is asked only about records older than the best candidate
      // so far; on a tie the earlier one found stays.
      if (oldest != records_.end() && oldest->second[at].received <= c.received) continue;
      if (keep && keep(c)) continue;
      oldest = it;
      at = i;
    }
  if (oldest == records_.end()) return false;
  erase_at(oldest, at);
  return true;
}

// Erases one record; its list goes with its last record, which invalidates `it`.
void Cache::erase_at(std::map<Key, std::vector<CachedRecord>>::iterator it, std::size_t i) {
  // Copied first, as the record is moved into the change log and its entry erased.
  auto sender = it->second[i].sender;
  changes_.push_back({std::move(it->second[i].record), false});
  if (auto s = per_sender_.find(sender); s != per_sender_.end() && --s->second == 0) per_sender_.erase(s);
  it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(i));
  --size_;
  if (it->second.empty()) records_.erase(it);
}

}  // namespace lan::mdns
