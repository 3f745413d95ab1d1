#include "app/commands.h"

namespace app {

core::CommandTable command_table() {
  core::CommandTable table;
  // Each subsystem adds its own commands here through its register_commands.
  return table;
}

}  // namespace app
