/*
 * Sends the catalog moderation requests. Each command builds its path, then hands with_token a
 * lambda that runs at most once, before the command returns; that is why the lambdas can capture
 * parameters by reference and move from them. Without a stored token no request is sent, and a
 * failed request's error goes back to the caller.
 */
#include "catalog/catalog.h"

#include <fmt/format.h>

#include "api/client.h"
#include "api/token_gate.h"

namespace catalog {
namespace {

using api::Method;
using api::request;
using api::with_token;
using Token = const std::string&;

// Encoding keeps an identifier containing a slash within one segment, so the suffixes added by
// callers, such as "/approve", still follow the whole identifier.
std::string entry_path(const std::string& bundle_id) { return "/admin/catalog/" + api::encode_path_segment(bundle_id); }

}  // namespace

core::Result<std::vector<CatalogEntry>> admin_get_catalog(const core::App& app, std::optional<std::string> status,
                                                          std::uint64_t limit, std::uint64_t offset) {
  // A limit of 50 and an offset of 100 give "/admin/catalog?limit=50&offset=100&orderBy=oldest".
  std::string path = fmt::format("/admin/catalog?limit={}&offset={}&orderBy=oldest", limit, offset);
  // Encoded so that an "&" in the status cannot start another parameter.
  if (status) path += "&status=" + api::encode_path_segment(*status);
  return with_token(app, [&](Token token) { return request<std::vector<CatalogEntry>>(Method::Get, path, token); });
}

core::Result<CatalogEntry> admin_set_catalog_status(const core::App& app, std::string bundle_id, std::string status) {
  return with_token(app, [&](Token token) {
    return request<CatalogEntry>(Method::Patch, entry_path(bundle_id), token,
                                 core::to_json(PatchStatusBody{std::move(status)}));
  });
}

core::Result<std::string> admin_approve_catalog(const core::App& app, std::string bundle_id) {
  // The return type is spelled out because the body returns both an Error and a string, from which
  // no single type could be deduced.
  return with_token(app, [&](Token token) -> core::Result<std::string> {
    auto reply = request<ApproveResult>(Method::Post, entry_path(bundle_id) + "/approve", token);
    if (!reply) return std::move(reply).take_error();
    return std::move(reply->status);
  });
}

core::Result<CatalogImageResult> admin_upload_catalog_image(const core::App& app, std::string bundle_id,
                                                            std::vector<std::uint8_t> bytes, std::string filename,
                                                            std::string mime_type) {
  return with_token(app, [&](Token token) {
    return request<CatalogImageResult>(Method::Post, entry_path(bundle_id) + "/image", token,
                                       api::FilePart{"file", filename, mime_type, bytes});
  });
}

core::Result<std::string> admin_generate_catalog_description(const core::App& app, std::string bundle_id) {
  return with_token(app, [&](Token token) -> core::Result<std::string> {
    auto reply = request<CatalogDescriptionResponse>(Method::Post, entry_path(bundle_id) + "/description", token);
    if (!reply) return std::move(reply).take_error();
    return std::move(reply->description);
  });
}

}  // namespace catalog
