#pragma once
// The plug-in inventory's commands.

#include "core/command.h"

namespace inventory {

void register_commands(core::CommandTable& table);

}  // namespace inventory
