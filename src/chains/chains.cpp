/*
 * Turns each chain command into an HTTP request. A command forms its path from the ids, and its
 * body where it has one, then hands with_token a lambda that receives the token and makes the
 * request; the outcome is returned as the command's own Result or Status. Most lambdas capture
 * parameters and locals by reference, so they must not outlive the command's call.
 */
#include "chains/chains.h"

#include <fmt/format.h>

#include "api/client.h"
#include "api/records.h"
#include "api/token_gate.h"

namespace chains {
namespace {

using api::Method;
using api::request;
using api::with_token;
using Token = const std::string&;

std::string chain_path(std::int32_t chain_id) { return fmt::format("/chains/{}", chain_id); }

// Both ids have the same type, so a swap would compile: chain 12 with item 5 must give
// "/chains/12/items/5".
std::string item_path(std::int32_t chain_id, std::int32_t item_id) {
  return fmt::format("/chains/{}/items/{}", chain_id, item_id);
}

}  // namespace

core::Result<std::vector<ChainSummary>> chains_list(const core::App& app) {
  return with_token(app, [](Token token) { return request<std::vector<ChainSummary>>(Method::Get, "/chains", token); });
}

core::Result<ChainDetail> chain_get(const core::App& app, std::int32_t chain_id) {
  return with_token(app, [&](Token token) { return request<ChainDetail>(Method::Get, chain_path(chain_id), token); });
}

core::Result<ChainSummary> chain_create(const core::App& app, std::string name, std::optional<std::string> chain_type,
                                        std::optional<std::string> description) {
  // The body takes description before type, while the parameters come the other way round; both
  // are optional strings, so the compiler would not notice a mix-up.
  ChainCreateBody body{std::move(name), std::move(description), std::move(chain_type)};
  return with_token(app,
                    [&](Token token) { return request<ChainSummary>(Method::Post, "/chains", token, core::to_json(body)); });
}

core::Result<ChainSummary> chain_update(const core::App& app, std::int32_t chain_id, std::optional<std::string> name,
                                        std::optional<std::string> description, std::optional<std::string> chain_type) {
  ChainUpdateBody body{std::move(name), std::move(description), std::move(chain_type)};
  return with_token(app, [&](Token token) {
    return request<ChainSummary>(Method::Patch, chain_path(chain_id), token, core::to_json(body));
  });
}

core::Status chain_delete(const core::App& app, std::int32_t chain_id) {
  // The answer is read as generic JSON because no field of it is used, and discard reduces the
  // result to a Status.
  return with_token(app,
                    [&](Token token) { return api::discard(request<core::Json>(Method::Delete, chain_path(chain_id), token)); });
}

core::Result<ChainItem> chain_add_item(const core::App& app, std::int32_t chain_id, std::string bundle_identifier,
                                       std::optional<std::string> notes) {
  // Unset notes are left out of this body, whereas chain_update_item_notes sends them as null.
  ItemAddBody body{std::move(bundle_identifier), std::move(notes)};
  return with_token(app, [&](Token token) {
    return request<ChainItem>(Method::Post, chain_path(chain_id) + "/items", token, core::to_json(body));
  });
}

core::Status chain_update_item_notes(const core::App& app, std::int32_t chain_id, std::int32_t item_id,
                                     std::optional<std::string> notes) {
  return with_token(app, [&](Token token) {
    // `notes` is moved from inside the lambda, which therefore must run only once per command.
    return api::discard(request<core::Json>(Method::Patch, item_path(chain_id, item_id), token,
                                            core::to_json(api::UserNoteUpdateBody{std::move(notes)})));
  });
}

core::Status chain_delete_item(const core::App& app, std::int32_t chain_id, std::int32_t item_id) {
  return with_token(app, [&](Token token) {
    return api::discard(request<core::Json>(Method::Delete, item_path(chain_id, item_id), token));
  });
}

core::Status chain_reorder(const core::App& app, std::int32_t chain_id, std::vector<std::int32_t> item_ids) {
  return with_token(app, [&](Token token) {
    // The ids go out in the order given, with no check here for duplicates or an empty list. The
    // vector is moved from, so a second run of the lambda would send an empty list.
    return api::discard(request<core::Json>(Method::Patch, chain_path(chain_id) + "/reorder", token,
                                            core::to_json(ReorderBody{std::move(item_ids)})));
  });
}

}  // namespace chains
