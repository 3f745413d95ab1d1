/*
 * Fills the command table with the inventory commands, tying each name to its handler, the
 * asynchronous run mode and the argument names it takes; cancel_scan lists none.
 */
#include "inventory/commands.h"

#include "inventory/removal_commands.h"
#include "inventory/scan_commands.h"

namespace inventory {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("scan_plugins", Runs::Async, scan_plugins, {"force"});
  table.add("cancel_scan", Runs::Async, cancel_scan);
  table.add("delete_plugin_installation", Runs::Async, delete_plugin_installation,
            {"machineId", "pluginName", "bundleIdentifier"});
  table.add("delete_plugins_bulk", Runs::Async, delete_plugins_bulk, {"machineId", "items"});
}

}  // namespace inventory
