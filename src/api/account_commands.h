#pragma once
// The account commands of the page: sign-up, sign-in, sign-out, the profile refresh, the
// e-mail codes, the password reset, the per-account preferences and the version check.
// Sign-up, sign-in, sign-out and the refresh are the only writers of the stored sign-in.

#include <optional>
#include <string>

#include "api/records.h"
#include "base/result.h"
#include "core/app.h"
#include "core/profile.h"

namespace api {

// Each stores the new sign-in after the application state's `account_changing`.
core::Result<core::Profile> auth_register(const core::App& app, std::string email, std::string password);
core::Result<core::Profile> auth_login(const core::App& app, std::string email, std::string password);
// Runs the application state's `account_changing` (to nobody), signs out at the service when
// a token is stored (its outcome is ignored), then clears the stored sign-in.
core::Status auth_logout(const core::App& app);
// The account's profile fetched anew and stored; null when no token is stored, and null
// with the sign-in cleared (after `account_changing` to nobody) when the fetch fails in any way.
core::Result<std::optional<core::Profile>> auth_refresh_profile(const core::App& app);

core::Status auth_request_code(const core::App& app, std::string email, std::string purpose);
core::Result<bool> auth_verify_code(const core::App& app, std::string email, std::string purpose, std::string code);
core::Status auth_password_reset(const core::App& app, std::string email, std::string new_password);

core::Result<UserSettings> get_user_settings(const core::App& app);
core::Result<UserSettings> save_user_settings(const core::App& app, std::optional<bool> clipboard_enabled,
                                              std::optional<std::string> clipboard_format);
core::Result<VersionInfo> check_app_version(const core::App& app);

}  // namespace api
