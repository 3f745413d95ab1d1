#include "api/token_gate.h"

#include "core/auth_store.h"

namespace api {

core::Result<std::string> require_token(const core::App& app) {
  auto stored = core::auth_store::load(app);
  if (!stored.token) return core::err(kNotAuthenticated);
  return std::move(*stored.token);
}

}  // namespace api
