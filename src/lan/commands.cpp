/*
 * Fills the command table with the LAN sharing commands: presence, reachability, pulling a plug-in
 * and registering it. Every entry pairs a command name with an asynchronous handler and, where the
 * handler takes arguments, their names, so renaming one of these strings changes what callers must
 * send.
 */
#include "lan/commands.h"

#include "lan/presence_commands.h"
#include "lan/registration.h"
#include "lan/transfer_client.h"

namespace lan {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("presence_start", Runs::Async, presence_start, {"machineId", "machineName", "model"});
  table.add("presence_stop", Runs::Async, presence_stop);
  table.add("presence_list", Runs::Async, presence_list);
  table.add("check_inbound_reachable", Runs::Async, check_inbound_reachable);
  table.add("pull_plugin", Runs::Async, transfer_client::pull_plugin, {"targetIp", "targetPort", "bundleIdentifier"});
  table.add("pull_retry_install", Runs::Async, transfer_client::retry_install_from_staging,
            {"stagingPath", "bundleIdentifier"});
  table.add("register_pulled_plugin", Runs::Async, registration::register_pulled_plugin,
            {"bundleIdentifier", "installPaths", "installedFormats"});
}

}  // namespace lan
