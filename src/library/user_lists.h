#pragma once
// The user's own lists on the cloud service: favourites (by plug-in name), the hidden list
// and the notes (by bundle identifier). Each command is one request; nothing is kept locally.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"

namespace library {

core::Status toggle_favorite_plugin(const core::App& app, std::string name, bool add);
core::Result<std::vector<std::string>> hidden_list(const core::App& app);
core::Status hidden_add(const core::App& app, std::string bundle_identifier);
core::Status hidden_remove(const core::App& app, std::string bundle_identifier);
core::Result<std::int64_t> hidden_add_bulk(const core::App& app, std::vector<std::string> bundle_identifiers);
core::Result<std::map<std::string, std::string>> user_notes_list(const core::App& app);
core::Status user_note_set(const core::App& app, std::string bundle_identifier, std::optional<std::string> notes);

}  // namespace library
