#pragma once
// The one managed application state.

#include <atomic>
#include <memory>

#include "lan/presence.h"
#include "lan/transfer_server.h"

namespace app {

struct AppState {
  // The multicast DNS responder, the map of online machines and the registered service name.
  std::shared_ptr<lan::PresenceState> presence_state;

  // Set by `cancel_scan`, cleared at the start of each scan, read by the scanner.
  std::shared_ptr<std::atomic<bool>> scan_cancel = std::make_shared<std::atomic<bool>>(false);

  // The handle of the running transfer server: filled by `presence_start`, taken out by
  // `presence_stop`.
  std::shared_ptr<lan::ServerSlot> server_handle = std::make_shared<lan::ServerSlot>();
};

}  // namespace app
