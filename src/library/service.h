#pragma once
// The requests of library synchronisation: the account's machines, each machine's plug-ins,
// favourites, the hidden list and the per-plug-in notes. Each takes the bearer token that the
// caller obtained through the token gate and answers the reply's content or the error text
// of the client conventions.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/result.h"
#include "core/cache_records.h"
#include "library/library_records.h"

namespace library::service {

// GET /machines, in the service's order, within `time_limit` (the client's limit unless
// told). The list is read record by record, up to 1 MiB.
core::Result<std::vector<Machine>> get_machines(const std::string& token,
                                                std::chrono::milliseconds time_limit = api::kTimeLimit);
// GET /plugins?machineId=ID, each record converted to the library's plug-in record as it is
// read (up to 32 MiB of list). With `held`, the records' memory stays held from the reply
// budget in it, for as long as the caller keeps the list.
core::Result<std::vector<core::cache::Plugin>> get_plugins(const std::string& token, std::int32_t machine_id,
                                                           api::Lease* held = nullptr);
// GET /favorites: the favourite plug-in names, duplicates kept.
core::Result<std::vector<std::string>> get_favorites(const std::string& token);

core::Status add_favorite(const std::string& token, const std::string& name);
core::Status remove_favorite(const std::string& token, const std::string& name);

core::Result<std::vector<std::string>> get_hidden_plugins(const std::string& token);
core::Status hide_plugin(const std::string& token, const std::string& bundle_identifier);
core::Status unhide_plugin(const std::string& token, const std::string& bundle_identifier);
// The number of entries the service reports as affected.
core::Result<std::int64_t> hide_plugins_bulk(const std::string& token, std::vector<std::string> bundle_identifiers);

// Bundle identifier -> note text; a key given twice keeps its later value.
core::Result<std::map<std::string, std::string>> get_user_plugin_notes(const std::string& token);
core::Status set_user_plugin_note(const std::string& token, const std::string& bundle_identifier,
                                  std::optional<std::string> notes);

// DELETE /machines/ID.
core::Status delete_machine(const std::string& token, std::int32_t machine_id);

}  // namespace library::service
