#pragma once

#include "core/command.h"

namespace catalog {

// The catalog moderation commands.
void register_commands(core::CommandTable& table);

}  // namespace catalog
