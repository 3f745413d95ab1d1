#include "catalog/catalog.h"

#include "api/catalog.h"
#include "api/token_gate.h"

namespace catalog {

using api::with_token;
using Token = const std::string&;

core::Result<std::vector<api::CatalogEntry>> admin_get_catalog(const core::App& app, std::optional<std::string> status,
                                                                std::uint64_t limit, std::uint64_t offset) {
  return with_token(app, [&](Token token) { return api::get_catalog(token, status, limit, offset); });
}

core::Result<api::CatalogEntry> admin_set_catalog_status(const core::App& app, std::string bundle_id,
                                                         std::string status) {
  return with_token(app, [&](Token token) { return api::set_catalog_status(token, bundle_id, status); });
}

core::Result<std::string> admin_approve_catalog(const core::App& app, std::string bundle_id) {
  return with_token(app, [&](Token token) -> core::Result<std::string> {
    auto reply = api::approve_catalog_entry(token, bundle_id);
    if (!reply) return std::move(reply).take_error();
    return std::move(reply->status);
  });
}

core::Result<api::CatalogImageResult> admin_upload_catalog_image(const core::App& app, std::string bundle_id,
                                                                 std::vector<std::uint8_t> bytes, std::string filename,
                                                                 std::string mime_type) {
  return with_token(app,
                    [&](Token token) { return api::upload_catalog_image(token, bundle_id, bytes, filename, mime_type); });
}

core::Result<std::string> admin_generate_catalog_description(const core::App& app, std::string bundle_id) {
  return with_token(app, [&](Token token) -> core::Result<std::string> {
    auto reply = api::generate_catalog_description(token, bundle_id);
    if (!reply) return std::move(reply).take_error();
    return std::move(reply->description);
  });
}

}  // namespace catalog
