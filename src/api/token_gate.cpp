/*
 * Turns what the sign-in store holds into a bearer token or the "Not authenticated" error.
 */
#include "api/token_gate.h"

#include "core/auth_store.h"

namespace api {

core::Result<std::string> require_token(const core::App& app) {
  auto stored = core::auth_store::load(app);
  if (!stored.token) return core::err(kNotAuthenticated);
  return std::move(*stored.token);
}

core::Result<SignedIn> require_sign_in(const core::App& app) {
  // One load serves both fields: a second could pair this token with another sign-in's account.
  auto stored = core::auth_store::load(app);
  if (!stored.token) return core::err(kNotAuthenticated);
  SignedIn out{std::move(*stored.token), std::nullopt};
  if (stored.profile) out.account = std::move(stored.profile->id);
  return out;
}

}  // namespace api
