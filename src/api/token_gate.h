#pragma once
// The token gate that every command made for the signed-in account passes before it sends a
// request: the stored bearer token, as the sign-in store holds it.

#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "core/app.h"

namespace api {

inline constexpr const char* kNotAuthenticated = "Not authenticated";

// The stored token (any text, an empty one included), or "Not authenticated".
core::Result<std::string> require_token(const core::App& app);

// The stored token with the account it was stored for (the stored profile's id; none when
// the sign-in holds no profile), both from one sign-in, or "Not authenticated".
struct SignedIn {
  std::string token;
  std::optional<std::string> account;
};
core::Result<SignedIn> require_sign_in(const core::App& app);

// Takes the token through the gate, then runs the request with it.
template <class F>
auto with_token(const core::App& app, F request) -> decltype(request(std::string())) {
  auto token = require_token(app);
  if (!token) return std::move(token).take_error();
  return request(*token);
}

}  // namespace api
