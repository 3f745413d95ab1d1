#pragma once
// The token gate that every command made for the signed-in account passes before it sends a
// request: the stored bearer token, read afresh on every call.

#include <string>

#include "core/app.h"
#include "platform/result.h"

namespace api {

inline constexpr const char* kNotAuthenticated = "Not authenticated";

// The stored token (any text, an empty one included), or "Not authenticated".
core::Result<std::string> require_token(const core::App& app);

}  // namespace api
