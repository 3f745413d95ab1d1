#include "api/account_commands.h"

#include "api/account.h"
#include "api/token_gate.h"
#include "core/auth_store.h"

namespace api {
namespace {

// Within the sign-in store's turn, before the stored sign-in gives way to one of the account
// `to` (none: signed out).
void account_changing(const core::App& app, const core::AuthState& stored, const std::optional<std::string>& to) {
  if (app.state.account_changing) app.state.account_changing(app, stored, to);
}

// Stores a fresh sign-in (replacing any earlier one, which is not signed out at the service)
// and answers its profile.
core::Result<core::Profile> store_sign_in(const core::App& app, core::Result<AuthResponse> reply) {
  if (!reply) return std::move(reply).take_error();
  core::Profile answer = reply->profile;
  auto turn = core::auth_store::take_turn();
  account_changing(app, core::auth_store::load(app, turn), answer.id);
  auto saved = core::auth_store::save(app, core::AuthState{reply->token, reply->profile}, turn);
  if (!saved) return std::move(saved).take_error();
  return answer;
}

}  // namespace

core::Result<core::Profile> auth_register(const core::App& app, std::string email, std::string password) {
  return store_sign_in(app, register_account(email, password));
}

core::Result<core::Profile> auth_login(const core::App& app, std::string email, std::string password) {
  return store_sign_in(app, login(email, password));
}

core::Status auth_logout(const core::App& app) {
  auto turn = core::auth_store::take_turn();
  auto stored = core::auth_store::load(app, turn);
  // The sign-in ends from here on, not once the service has answered.
  account_changing(app, stored, std::nullopt);
  if (stored.token) (void)logout(*stored.token);
  return core::auth_store::clear(app, turn);
}

core::Result<std::optional<core::Profile>> auth_refresh_profile(const core::App& app) {
  // The turn is held across the request, so that a sign-in finishing meanwhile is not
  // overwritten by this older refresh and a refresh after a sign-out finds no token.
  auto turn = core::auth_store::take_turn();
  auto stored = core::auth_store::load(app, turn);
  if (!stored.token) return std::optional<core::Profile>();
  auto fetched = get_profile(*stored.token);
  if (fetched) {
    account_changing(app, stored, fetched->id);
    auto saved = core::auth_store::save(app, core::AuthState{stored.token, *fetched}, turn);
    if (!saved) return std::move(saved).take_error();
    return std::optional<core::Profile>(std::move(*fetched));
  }
  account_changing(app, stored, std::nullopt);
  (void)core::auth_store::clear(app, turn);
  return std::optional<core::Profile>();
}

core::Status auth_request_code(const core::App&, std::string email, std::string purpose) {
  return request_code(email, purpose);
}

core::Result<bool> auth_verify_code(const core::App&, std::string email, std::string purpose, std::string code) {
  return verify_code(email, purpose, code);
}

core::Status auth_password_reset(const core::App&, std::string email, std::string new_password) {
  return reset_password(email, new_password);
}

core::Result<UserSettings> get_user_settings(const core::App& app) {
  auto token = require_token(app);
  if (!token) return std::move(token).take_error();
  return get_user_settings(*token);
}

core::Result<UserSettings> save_user_settings(const core::App& app, std::optional<bool> clipboard_enabled,
                                              std::optional<std::string> clipboard_format) {
  auto token = require_token(app);
  if (!token) return std::move(token).take_error();
  return save_user_settings(*token, UserSettingsPatch{clipboard_enabled, std::move(clipboard_format)});
}

core::Result<VersionInfo> check_app_version(const core::App&) { return get_app_version(); }

}  // namespace api
