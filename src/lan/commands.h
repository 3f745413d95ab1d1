#pragma once

#include "core/command.h"

namespace lan {

// The LAN sharing commands.
void register_commands(core::CommandTable& table);

}  // namespace lan
