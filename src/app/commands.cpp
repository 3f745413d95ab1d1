/*
 * Builds the one table in which the router finds commands by name, each subsystem adding its own;
 * the caller must keep it alive, since Router holds only a reference.
 */
#include "app/commands.h"

#include "api/commands.h"
#include "catalog/commands.h"
#include "chains/commands.h"
#include "core/commands.h"
#include "inventory/commands.h"
#include "lan/commands.h"
#include "library/commands.h"

namespace app {

core::CommandTable command_table() {
  core::CommandTable table;
  core::register_commands(table);
  api::register_commands(table);
  library::register_commands(table);
  inventory::register_commands(table);
  lan::register_commands(table);
  chains::register_commands(table);
  catalog::register_commands(table);
  return table;
}

}  // namespace app
