#pragma once
// The commands of catalog moderation under the service's /admin/catalog routes: list entries
// by status page by page, set an entry's status, approve it, upload its image and have its
// description generated. Each passes the token gate and sends exactly one request; a bundle
// identifier is always sent as one percent-encoded path segment. The service, not this back
// end, checks the account's role, and nothing is kept locally.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalog/catalog_records.h"
#include "core/app.h"

namespace catalog {

// GET /admin/catalog?limit=L&offset=O&orderBy=oldest, then &status=S (encoded) when given.
core::Result<std::vector<CatalogEntry>> admin_get_catalog(const core::App& app, std::optional<std::string> status,
                                                          std::uint64_t limit, std::uint64_t offset);
// PATCH /admin/catalog/ID with the status unchanged.
core::Result<CatalogEntry> admin_set_catalog_status(const core::App& app, std::string bundle_id, std::string status);
// POST /admin/catalog/ID/approve without a body: the status the service reports after it.
core::Result<std::string> admin_approve_catalog(const core::App& app, std::string bundle_id);
// POST /admin/catalog/ID/image: multipart with the one part "file".
core::Result<CatalogImageResult> admin_upload_catalog_image(const core::App& app, std::string bundle_id,
                                                            std::vector<std::uint8_t> bytes, std::string filename,
                                                            std::string mime_type);
// POST /admin/catalog/ID/description without a body: the generated description as the
// service wrote it, blanks included.
core::Result<std::string> admin_generate_catalog_description(const core::App& app, std::string bundle_id);

}  // namespace catalog
