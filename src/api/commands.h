#pragma once

#include "core/command.h"

namespace api {

// The account commands.
void register_commands(core::CommandTable& table);

}  // namespace api
