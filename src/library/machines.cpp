/*
 * Registers, looks up and deletes the account's machines at the cloud service. Each command first
 * obtains the token and returns its error before any request is made. Registering and counting
 * take name and model from the same two functions, which is how this computer is found again among
 * the account's machines.
 */
#include "library/machines.h"

#include "api/scan.h"
#include "api/token_gate.h"
#include "core/machine_identity.h"
#include "library/service.h"

namespace library {

core::Status register_current_machine(const core::App& app) {
  auto token = api::require_token(app);
  if (!token) return std::move(token).take_error();
  auto submitted =
      api::scan_submit_full(*token, core::machine_identity::machine_name(app), core::machine_identity::machine_model(app), {}, false);
  if (!submitted) return std::move(submitted).take_error();
  return {};
}

core::Result<DbCounts> check_db_counts(const core::App& app) {
  auto token = api::require_token(app);
  if (!token) return std::move(token).take_error();
  const std::string name = core::machine_identity::machine_name(app);
  const std::string model = core::machine_identity::machine_model(app);
  auto machines = service::get_machines(*token);
  if (!machines) return std::move(machines).take_error();
  DbCounts counts;
  counts.db_machine_count = static_cast<std::int64_t>(machines->size());
  for (const auto& machine : *machines) {
    // Both must match, and the first match wins. Without one, machine_id and db_count keep their
    // defaults, while db_machine_count still gives the total.
    if (machine.name == name && machine.model == model) {
      counts.machine_id = machine.id;
      counts.db_count = machine.plugins_count;
      break;
    }
  }
  return counts;
}

core::Status delete_machine(const core::App& app, std::int32_t machine_id) {
  auto token = api::require_token(app);
  if (!token) return std::move(token).take_error();
  return service::delete_machine(*token, machine_id);
}

}  // namespace library
