#pragma once

#include "core/command.h"

namespace chains {

// The chain commands.
void register_commands(core::CommandTable& table);

}  // namespace chains
