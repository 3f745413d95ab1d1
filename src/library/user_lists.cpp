/*
 * Runs each command on the user's lists as one service call inside with_token, which supplies the
 * bearer token to a lambda. The lambdas capture the command's own arguments by reference, so they
 * must run before the command returns and must not be stored.
 */
#include "library/user_lists.h"

#include "api/token_gate.h"
#include "library/service.h"

namespace library {

using api::with_token;

core::Status toggle_favorite_plugin(const core::App& app, std::string name, bool add) {
  return with_token(app, [&](const std::string& token) {
    // Both branches have the same result type, so one command covers adding and removing.
    return add ? service::add_favorite(token, name) : service::remove_favorite(token, name);
  });
}

core::Result<std::vector<std::string>> hidden_list(const core::App& app) {
  return with_token(app, [](const std::string& token) { return service::get_hidden_plugins(token); });
}

core::Status hidden_add(const core::App& app, std::string bundle_identifier) {
  return with_token(app, [&](const std::string& token) { return service::hide_plugin(token, bundle_identifier); });
}

core::Status hidden_remove(const core::App& app, std::string bundle_identifier) {
  return with_token(app, [&](const std::string& token) { return service::unhide_plugin(token, bundle_identifier); });
}

core::Result<std::int64_t> hidden_add_bulk(const core::App& app, std::vector<std::string> bundle_identifiers) {
  return with_token(app, [&](const std::string& token) {
    // The list is moved into the request, so this lambda is good for a single run; a second would
    // send a moved-from list.
    return service::hide_plugins_bulk(token, std::move(bundle_identifiers));
  });
}

core::Result<std::map<std::string, std::string>> user_notes_list(const core::App& app) {
  return with_token(app, [](const std::string& token) { return service::get_user_plugin_notes(token); });
}

core::Status user_note_set(const core::App& app, std::string bundle_identifier, std::optional<std::string> notes) {
  return with_token(app, [&](const std::string& token) {
    // The note is moved too, with the same single-run rule.
    return service::set_user_plugin_note(token, bundle_identifier, std::move(notes));
  });
}

}  // namespace library
