#pragma once
// Broadcasts the back end's events to every listener of the page: the window's web view and
// the automation bridge's event streams. Callable from any thread; each listener marshals the
// event to where it is delivered.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/app.h"

namespace shell {

class EventHub final : public core::EventSink {
 public:
  using Listener = std::function<void(const std::string& event, const core::Json& payload)>;

  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);
  void emit(const std::string& event, const core::Json& payload) override;

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
};

}  // namespace shell
