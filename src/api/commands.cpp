/*
 * Fills the command table with the account commands, giving each name the function of the same
 * name and, where there are any, a list of key names. All ten are registered as Runs::Async.
 */
#include "api/commands.h"

#include "api/account_commands.h"

namespace api {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("auth_register", Runs::Async, auth_register, {"email", "password"});
  table.add("auth_login", Runs::Async, auth_login, {"email", "password"});
  table.add("auth_logout", Runs::Async, auth_logout);
  table.add("auth_refresh_profile", Runs::Async, auth_refresh_profile);
  table.add("auth_request_code", Runs::Async, auth_request_code, {"email", "purpose"});
  table.add("auth_verify_code", Runs::Async, auth_verify_code, {"email", "purpose", "code"});
  table.add("auth_password_reset", Runs::Async, auth_password_reset, {"email", "newPassword"});
  table.add("get_user_settings", Runs::Async, get_user_settings);
  // The same two names are the keys of UserSettingsPatch in records.h.
  table.add("save_user_settings", Runs::Async, save_user_settings, {"clipboardEnabled", "clipboardFormat"});
  table.add("check_app_version", Runs::Async, check_app_version);
}

}  // namespace api
