#pragma once
// The account operations of the cloud service: sign-up, sign-in, sign-out, the profile, the
// e-mail codes, the password reset, the per-account preferences and the version check. Each
// is one request; the token, where one is taken, is used unchanged.

#include <string>

#include "api/records.h"
#include "base/result.h"

namespace api {

// POST "/auth/register" (named so because `register` is a C++ keyword).
core::Result<AuthResponse> register_account(const std::string& email, const std::string& password);
// POST "/auth/login".
core::Result<AuthResponse> login(const std::string& email, const std::string& password);
// POST "/auth/logout" without a body; the reply is read as any JSON value and dropped.
core::Status logout(const std::string& token);
// GET "/profile/me".
core::Result<core::Profile> get_profile(const std::string& token);

// POST "/auth/email-verification/request".
core::Status request_code(const std::string& email, const std::string& purpose);
// POST "/auth/email-verification/verify": the service's `verified`.
core::Result<bool> verify_code(const std::string& email, const std::string& purpose, const std::string& code);
// POST "/auth/password-reset/confirm".
core::Status reset_password(const std::string& email, const std::string& new_password);

// GET "/profile/settings".
core::Result<UserSettings> get_user_settings(const std::string& token);
// PATCH "/profile/settings" with the keys that are set.
core::Result<UserSettings> save_user_settings(const std::string& token, const UserSettingsPatch& patch);
// GET "/version" without a token; the body is read as the release whatever the status.
core::Result<VersionInfo> get_app_version();

}  // namespace api
