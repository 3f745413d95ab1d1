#pragma once
// The account's machines as the cloud service holds them: registering this computer, how the
// service's list stands with respect to it, and removing a machine.

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"

namespace library {

struct DbCounts {
  std::optional<std::int32_t> machine_id;  // this computer's machine, if the service has it
  std::int64_t db_count = 0;               // that machine's plug-in records
  std::int64_t db_machine_count = 0;       // machines of the account
};

// Commands.
core::Status register_current_machine(const core::App& app);
core::Result<DbCounts> check_db_counts(const core::App& app);
core::Status delete_machine(const core::App& app, std::int32_t machine_id);

}  // namespace library

template <>
struct core::Record<library::DbCounts> {
  using T = library::DbCounts;
  static constexpr const char* name = "DbCounts";
  static constexpr auto fields = std::make_tuple(required("machine_id", &T::machine_id),
                                                 required("db_count", &T::db_count),
                                                 required("db_machine_count", &T::db_machine_count));
};
