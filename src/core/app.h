#pragma once
// The application handle that every command and store receives: the platform faces with
// their folder layout, the event channel to the page, the async runtime and the managed state.

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/json.h"
#include "platform/platform.h"

namespace core {

// Broadcasts an event to every listener of the page; a failed emission is ignored.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// The async runtime. `spawn` runs a task on the worker pool (one worker per core); tasks
// there must not block waiting for other tasks of that pool. `spawn_blocking` runs file-heavy
// or waiting work on the blocking pool, which grows on demand.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

// The state that the setup step registers, looked up by type by the commands that use it.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    values_[typeid(T)] = std::move(value);
  }
  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(typeid(T));
    if (it == values_.end()) throw std::logic_error("state is not managed");
    return *static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

struct App {
  platform::Platform& platform;
  EventSink& events;
  Executor& executor;
  ManagedState& state;

  const platform::Layout& layout() const { return platform.layout; }
};

}  // namespace core
