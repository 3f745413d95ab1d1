#pragma once
// The one managed application state.

#include <atomic>
#include <memory>

namespace app {

struct AppState {
  // The presence state of LAN sharing and the handle of the running transfer server join
  // this state with LAN sharing.

  // Set by `cancel_scan`, cleared at the start of each scan, read by the scanner.
  std::shared_ptr<std::atomic<bool>> scan_cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace app
