/*
 * Declares the single and the bulk removal, the records they take, answer and send as progress,
 * and the tables that give those records their JSON keys. The single command answers one output or
 * one error. The bulk command reports service failures per item inside its result, so a successful
 * answer can still hold failed items. In both, trash errors are listed in the answer and do not
 * keep the service from being asked.
 */
#pragma once
// The commands that remove plug-ins the user selected: their files go to the Trash (never a
// Waves plug-in's), the removed plug-ins' entries leave the recorded paths once a file was
// moved, and the service drops the installation.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"
#include "inventory/deleter.h"

namespace inventory {

// Sent by the bulk command only; its payload is a BulkDeleteProgress.
inline constexpr const char* kBulkDeleteProgressEvent = "bulk_delete_progress";

// Both lists are empty for a Waves-managed plug-in, whose files are never tried; the remaining
// members come from the service's answer.
struct DeletePluginOutput {
  std::vector<deleter::DeletedItem> deleted;
  std::vector<deleter::DeleteError> errors;
  // The number the service answered, independent of how many files are in `deleted`.
  std::uint64_t backend_removed = 0;
  bool favorite_removed = false;
  bool hidden_removed = false;
};

// The identifier selects the files and the recorded paths; the name goes to the service with it
// and is shown in the progress.
struct BulkDeleteItem {
  std::string bundle_identifier;
  std::string plugin_name;
};

struct BulkDeleteProgress {
  // Stays 0 through the two trash stages, then is the one-based place of the item being waited
  // for, and equals `total` at the end.
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string status;  // "trashing", "trashed", "uninstalling" or "done"
  std::optional<std::string> current_name;
};

// A removal the service call refused or could not complete; the item's files may have been moved
// all the same.
struct BulkDeleteFailure {
  std::string bundle_identifier;
  std::string error;
};

struct BulkDeleteResult {
  std::vector<std::string> succeeded;
  std::vector<BulkDeleteFailure> failed;
  // Counts moved paths, not items: one plug-in with three bundles moved adds 3 here and one entry
  // to `trashed`.
  std::uint64_t trashed_paths = 0;
  std::vector<deleter::DeleteError> trash_errors;
  // Goes up by at most one per item, when the service's answer for it has hiddenRemoved set.
  std::uint64_t hidden_removed_count = 0;
  // The items (by bundle identifier, in their order) whose files were moved to the Trash,
  // whatever the service then did with their records.
  std::vector<std::string> trashed;
};

// Blocks until the service has answered, and waits first for any scan or removal that holds the
// inventory turn.
core::Result<DeletePluginOutput> delete_plugin_installation(const core::App& app, std::int32_t machine_id,
                                                            std::string plugin_name, std::string bundle_identifier);

// Blocks until every item is answered. An empty list still needs a token and still sends the trash
// stages and "done".
core::Result<BulkDeleteResult> delete_plugins_bulk(const core::App& app, std::int32_t machine_id,
                                                   std::vector<BulkDeleteItem> items);

}  // namespace inventory

// The keys are strings apart from the members they point to: renaming a member leaves its key as
// it was, and a new member is not carried until it is listed here.
template <>
struct core::Record<inventory::DeletePluginOutput> {
  using R = inventory::DeletePluginOutput;
  static constexpr const char* name = "DeletePluginOutput";
  static constexpr auto fields =
      std::make_tuple(required("deleted", &R::deleted), required("errors", &R::errors),
                      required("backend_removed", &R::backend_removed), required("favorite_removed", &R::favorite_removed),
                      required("hidden_removed", &R::hidden_removed));
};

template <>
struct core::Record<inventory::BulkDeleteItem> {
  using R = inventory::BulkDeleteItem;
  static constexpr const char* name = "BulkDeleteItem";
  static constexpr auto fields = std::make_tuple(required("bundle_identifier", &R::bundle_identifier),
                                                 required("plugin_name", &R::plugin_name));
};

// `current_name` is optional because only the "uninstalling" events carry a name.
template <>
struct core::Record<inventory::BulkDeleteProgress> {
  using R = inventory::BulkDeleteProgress;
  static constexpr const char* name = "BulkDeleteProgress";
  static constexpr auto fields = std::make_tuple(required("current", &R::current), required("total", &R::total),
                                                 required("status", &R::status),
                                                 optional("current_name", &R::current_name));
};

template <>
struct core::Record<inventory::BulkDeleteFailure> {
  using R = inventory::BulkDeleteFailure;
  static constexpr const char* name = "BulkDeleteFailure";
  static constexpr auto fields =
      std::make_tuple(required("bundle_identifier", &R::bundle_identifier), required("error", &R::error));
};

template <>
struct core::Record<inventory::BulkDeleteResult> {
  using R = inventory::BulkDeleteResult;
  static constexpr const char* name = "BulkDeleteResult";
  static constexpr auto fields = std::make_tuple(
      required("succeeded", &R::succeeded), required("failed", &R::failed), required("trashed_paths", &R::trashed_paths),
      required("trash_errors", &R::trash_errors), required("hidden_removed_count", &R::hidden_removed_count),
      required("trashed", &R::trashed));
};
