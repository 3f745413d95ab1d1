#pragma once
// The commands of catalog moderation: list entries by status page by page, set an entry's
// status, approve it, upload its image and have its description generated. Each passes the
// token gate and sends exactly one request; the service, not this back end, checks the
// account's role, and nothing is kept locally.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/catalog_records.h"
#include "core/app.h"
#include "platform/result.h"

namespace catalog {

core::Result<std::vector<api::CatalogEntry>> admin_get_catalog(const core::App& app, std::optional<std::string> status,
                                                                std::uint64_t limit, std::uint64_t offset);
core::Result<api::CatalogEntry> admin_set_catalog_status(const core::App& app, std::string bundle_id,
                                                         std::string status);
// The status the service reports after the approval.
core::Result<std::string> admin_approve_catalog(const core::App& app, std::string bundle_id);
core::Result<api::CatalogImageResult> admin_upload_catalog_image(const core::App& app, std::string bundle_id,
                                                                 std::vector<std::uint8_t> bytes, std::string filename,
                                                                 std::string mime_type);
// The generated description as the service wrote it, blanks included.
core::Result<std::string> admin_generate_catalog_description(const core::App& app, std::string bundle_id);

}  // namespace catalog
