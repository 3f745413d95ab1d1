#pragma once
// The requests of catalog moderation under /admin/catalog. Each takes the bearer token that
// the caller obtained through the token gate; a bundle identifier is always sent as one
// percent-encoded path segment. The service decides who may use them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/catalog_records.h"
#include "platform/result.h"

namespace api {

// GET /admin/catalog?limit=L&offset=O&orderBy=oldest, then &status=S (encoded) when given.
core::Result<std::vector<CatalogEntry>> get_catalog(const std::string& token, const std::optional<std::string>& status,
                                                    std::uint64_t limit, std::uint64_t offset);
// PATCH /admin/catalog/ID with the status unchanged.
core::Result<CatalogEntry> set_catalog_status(const std::string& token, const std::string& bundle_id,
                                              const std::string& status);
// POST /admin/catalog/ID/approve without a body.
core::Result<ApproveResult> approve_catalog_entry(const std::string& token, const std::string& bundle_id);
// POST /admin/catalog/ID/image: multipart with the one part "file".
core::Result<CatalogImageResult> upload_catalog_image(const std::string& token, const std::string& bundle_id,
                                                      std::span<const std::uint8_t> bytes, const std::string& filename,
                                                      const std::string& mime_type);
// POST /admin/catalog/ID/description without a body.
core::Result<CatalogDescriptionResponse> generate_catalog_description(const std::string& token,
                                                                      const std::string& bundle_id);

}  // namespace api
