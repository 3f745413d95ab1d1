#include "app/setup.h"

#include <fmt/format.h>

#include <ctime>

#include "core/cache.h"
#include "core/store_file.h"
#include "lan/presence.h"
#include "lan/presence_commands.h"
#include "lan/transfer_client.h"
#include "lan/transfer_server.h"

namespace app {
namespace {

// Older than any write still under way, in this process or another copy of the application.
constexpr std::chrono::minutes kLeftoverAge{5};

}  // namespace

core::Status setup(const core::App& app) {
  if (auto data = app.layout().app_data_dir()) {
    // An earlier version left the folder and its files open to every local user.
    core::store::make_private_tree(*data);
    core::store::remove_leftovers(*data, kLeftoverAge);
  }
  auto presence = lan::PresenceState::create();
  if (!presence.ok()) return core::err(fmt::format("failed to init mDNS presence daemon: {}", presence.error()));
  app.state.presence_state = std::move(*presence);
  app.state.server_handle = std::make_shared<lan::ServerSlot>();
  app.state.account_changing = lan::account_changing;
  // The library the page asks for first, read while the page itself loads.
  app.executor.spawn_blocking([&app] { core::cache::warm_up(app); });
  // Pull staging folders that nobody retried and served archives a stopped copy left, once
  // they are ten minutes old at this start, on the blocking pool so that a large tree does not
  // hold up the first command: whatever this process makes later is younger and stays.
  app.executor.spawn_blocking([temp = app.layout().temp_dir, now = std::time(nullptr)] {
    lan::transfer_client::cleanup_orphan_staging(temp, now);
  });
  return {};
}

}  // namespace app
