/*
 * Builds the service's account requests and hands each to `request`, whose template argument names
 * the type the reply is read as. Calls made before a sign-in pass `std::nullopt` as the token; the
 * others pass the caller's. Where the reply holds nothing the caller needs, `discard` turns the
 * result into a bare status. The version check alone goes to the client directly and parses the
 * reply itself.
 */
#include "api/account.h"

#include "api/client.h"

namespace api {
core::Result<AuthResponse> register_account(const std::string& email, const std::string& password) {
  return request<AuthResponse>(Method::Post, "/auth/register", std::nullopt, core::to_json(LoginBody{email, password}));
}

core::Result<AuthResponse> login(const std::string& email, const std::string& password) {
  return request<AuthResponse>(Method::Post, "/auth/login", std::nullopt, core::to_json(LoginBody{email, password}));
}

core::Status logout(const std::string& token) { return discard(request<core::Json>(Method::Post, "/auth/logout", token)); }

core::Result<core::Profile> get_profile(const std::string& token) {
  return request<core::Profile>(Method::Get, "/profile/me", token);
}

core::Status request_code(const std::string& email, const std::string& purpose) {
  return discard(request<core::Json>(Method::Post, "/auth/email-verification/request", std::nullopt,
                                     core::to_json(EmailVerificationRequestBody{email, purpose})));
}

core::Result<bool> verify_code(const std::string& email, const std::string& purpose, const std::string& code) {
  auto reply = request<EmailVerificationVerifyResponse>(Method::Post, "/auth/email-verification/verify", std::nullopt,
                                                        core::to_json(EmailVerificationVerifyBody{email, purpose, code}));
  // A failed request and an unverified code stay apart: the first is an error, the second a
  // successful result holding `false`, so a caller has to test both.
  if (!reply) return std::move(reply).take_error();
  return reply->verified;
}

core::Status reset_password(const std::string& email, const std::string& new_password) {
  return discard(request<core::Json>(Method::Post, "/auth/password-reset/confirm", std::nullopt,
                                     core::to_json(PasswordResetBody{email, new_password})));
}

core::Result<UserSettings> get_user_settings(const std::string& token) {
  return request<UserSettings>(Method::Get, "/profile/settings", token);
}

core::Result<UserSettings> save_user_settings(const std::string& token, const UserSettingsPatch& patch) {
  return request<UserSettings>(Method::Patch, "/profile/settings", token, core::to_json(patch));
}

core::Result<VersionInfo> get_app_version() {
  // `send` takes a whole URL, so the base is put in front here, while the paths given to `request`
  // start at the slash.
  auto reply = client().send(Method::Get, base_url() + "/version", std::nullopt, std::nullopt);
  if (!reply) return std::move(reply).take_error();
  return parse_body<VersionInfo>(*reply);
}

}  // namespace api
