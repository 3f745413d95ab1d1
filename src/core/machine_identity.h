#pragma once
// This computer as the account's machines know it: its name and hardware model. A machine of
// the account is this computer when both texts are equal. Neither is cached: every call asks
// the system again, so a renamed computer is seen at once.

#include <string>

#include "core/app.h"

namespace core::machine_identity {

// The computer's name; "unknown" when it cannot be obtained. Never fails.
std::string machine_name(const App& app);

// The computer's hardware model; "unknown" when it cannot be obtained. Never fails.
std::string machine_model(const App& app);

}  // namespace core::machine_identity
