/*
 * Enters five admin functions in the command table, each marked asynchronous, under a string equal
 * to its C++ name and, in braces, the camelCase names of the arguments it takes.
 */
#include "catalog/commands.h"

#include "catalog/catalog.h"

namespace catalog {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("admin_get_catalog", Runs::Async, admin_get_catalog, {"status", "limit", "offset"});
  table.add("admin_set_catalog_status", Runs::Async, admin_set_catalog_status, {"bundleId", "status"});
  table.add("admin_approve_catalog", Runs::Async, admin_approve_catalog, {"bundleId"});
  table.add("admin_upload_catalog_image", Runs::Async, admin_upload_catalog_image,
            {"bundleId", "bytes", "filename", "mimeType"});
  table.add("admin_generate_catalog_description", Runs::Async, admin_generate_catalog_description, {"bundleId"});
}

}  // namespace catalog
