#pragma once
// The application handle that every command and store receives: the platform faces with
// their folder layout, the event channel to the page, the async runtime and the application
// state.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/platform.h"

// Kept by the application state; only LAN sharing, which defines them, looks inside.
namespace lan {
struct PresenceState;
struct ServerSlot;
}  // namespace lan

namespace core {

// The sign-in as last read or saved whole; only the sign-in store looks inside.
namespace auth_store {
struct AuthState;
struct Held;
std::shared_ptr<Held> new_held();
}  // namespace auth_store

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

struct App;

// The one application state that commands share (beside the stores' files and the token in
// the credential store). The setup step fills it before any command runs; each command
// reaches the member it uses by name.
struct AppState {
  // Set by `cancel_scan`, cleared at the start of each scan, read by the scanner before each
  // bundle.
  std::atomic<bool> scan_cancel{false};
  // The multicast DNS responder, the map of online machines and this copy's registration
  // (LAN sharing's presence).
  std::shared_ptr<lan::PresenceState> presence_state;
  // The handle of the running transfer server: filled by `presence_start`, taken out by
  // `presence_stop`.
  std::shared_ptr<lan::ServerSlot> server_handle;
  // The stored sign-in (token and profile) as this process last read or saved it, so that
  // the credential store is asked once per sign-in.
  std::shared_ptr<auth_store::Held> sign_in = auth_store::new_held();
  // Run by the sign-in commands within the sign-in store's writer turn, before the stored
  // sign-in `from` gives way to one of the account `to` (none: nobody signed in): a sign-out
  // before its request to the service, a refresh that lost the sign-in before its clear, a
  // sign-in or sign-up before it is stored. The setup step has it end the LAN presence of an
  // account that leaves, whatever the page sent before or sends meanwhile.
  std::function<void(const App&, const auth_store::AuthState& from, const std::optional<std::string>& to)>
      account_changing;
  // Scans, removals of plug-ins and registrations of pulled ones take turns on it, each from
  // its start to its answer, so that what one of them finds on disk and sends to the service
  // is not changed under it.
  std::mutex inventory_turn;
};

struct App {
  platform::Platform& platform;
  EventSink& events;
  Executor& executor;
  AppState& state;

  const platform::Layout& layout() const { return platform.layout; }
};

}  // namespace core
