#pragma once

#include "core/command.h"

namespace library {

// The commands of library synchronisation and the image cache.
void register_commands(core::CommandTable& table);

}  // namespace library
