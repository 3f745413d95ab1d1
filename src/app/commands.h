#pragma once

#include "core/command.h"

namespace app {

// Every command of every subsystem.
core::CommandTable command_table();

}  // namespace app
