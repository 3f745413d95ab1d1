#include "lan/commands.h"

#include "lan/presence_commands.h"

namespace lan {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("presence_start", Runs::Async, presence_start, {"machineId", "machineName", "model"});
  table.add("presence_stop", Runs::Async, presence_stop);
  table.add("presence_list", Runs::Async, presence_list);
  table.add("check_inbound_reachable", Runs::Async, check_inbound_reachable);
}

}  // namespace lan
