/*
 * Keeps listeners under increasing ids and calls them, in order of subscription, on the thread
 * that emits.
 */
#include "shell/event_hub.h"

#include <vector>

namespace shell {

std::uint64_t EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventHub::emit(const std::string& event, const core::Json& payload) {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    // Copies the pointers so that listeners run without the lock and may subscribe or unsubscribe;
    // one removed meanwhile stays alive until its call ends.
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) {
    try {
      (*listener)(event, payload);
    } catch (...) {
      // A failed emission is ignored.
    }
  }
}

}  // namespace shell
