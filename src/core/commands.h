#pragma once

#include "core/command.h"

namespace core {

// The commands of the application core.
void register_commands(CommandTable& table);

}  // namespace core
