/*
 * Turns each moderation step into one request whose path, and query if there is one, is put
 * together here. The functions that act on a single entry share `entry_path` and differ in HTTP
 * method, suffix and body, while the listing builds its own query. No state is kept here between
 * calls.
 */
#include "api/catalog.h"

#include <fmt/format.h>

#include "api/client.h"

namespace api {
namespace {

// An identifier `a/b` gives `/admin/catalog/a%2Fb`, so a slash inside it does not start another
// path segment.
std::string entry_path(const std::string& bundle_id) { return "/admin/catalog/" + encode_path_segment(bundle_id); }

}  // namespace

core::Result<std::vector<CatalogEntry>> get_catalog(const std::string& token, const std::optional<std::string>& status,
                                                    std::uint64_t limit, std::uint64_t offset) {
  std::string path = fmt::format("/admin/catalog?limit={}&offset={}&orderBy=oldest", limit, offset);
  // The query is already open, hence the `&`; encoding keeps a `&` or `=` inside the status from
  // adding a parameter.
  if (status) path += "&status=" + encode_path_segment(*status);
  return request<std::vector<CatalogEntry>>(Method::Get, path, token);
}

core::Result<CatalogEntry> set_catalog_status(const std::string& token, const std::string& bundle_id,
                                              const std::string& status) {
  return request<CatalogEntry>(Method::Patch, entry_path(bundle_id), token, core::to_json(PatchStatusBody{status}));
}

core::Result<ApproveResult> approve_catalog_entry(const std::string& token, const std::string& bundle_id) {
  return request<ApproveResult>(Method::Post, entry_path(bundle_id) + "/approve", token);
}

core::Result<CatalogImageResult> upload_catalog_image(const std::string& token, const std::string& bundle_id,
                                                      std::span<const std::uint8_t> bytes, const std::string& filename,
                                                      const std::string& mime_type) {
  // The part only views the bytes, so the caller's buffer has to last until this returns.
  return request<CatalogImageResult>(Method::Post, entry_path(bundle_id) + "/image", token,
                                     FilePart{"file", filename, mime_type, bytes});
}

core::Result<CatalogDescriptionResponse> generate_catalog_description(const std::string& token,
                                                                      const std::string& bundle_id) {
  return request<CatalogDescriptionResponse>(Method::Post, entry_path(bundle_id) + "/description", token);
}

}  // namespace api
