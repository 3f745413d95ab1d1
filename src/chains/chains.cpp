#include "chains/chains.h"

#include "api/chains.h"
#include "api/token_gate.h"

namespace chains {

using api::with_token;
using Token = const std::string&;

core::Result<std::vector<api::ChainSummary>> chains_list(const core::App& app) {
  return with_token(app, [](Token token) { return api::get_chains(token); });
}

core::Result<api::ChainDetail> chain_get(const core::App& app, std::int32_t chain_id) {
  return with_token(app, [&](Token token) { return api::get_chain(token, chain_id); });
}

core::Result<api::ChainSummary> chain_create(const core::App& app, std::string name,
                                             std::optional<std::string> chain_type,
                                             std::optional<std::string> description) {
  return with_token(app, [&](Token token) {
    return api::create_chain(token, {std::move(name), std::move(description), std::move(chain_type)});
  });
}

core::Result<api::ChainSummary> chain_update(const core::App& app, std::int32_t chain_id,
                                             std::optional<std::string> name, std::optional<std::string> description,
                                             std::optional<std::string> chain_type) {
  return with_token(app, [&](Token token) {
    return api::update_chain(token, chain_id, {std::move(name), std::move(description), std::move(chain_type)});
  });
}

core::Status chain_delete(const core::App& app, std::int32_t chain_id) {
  return with_token(app, [&](Token token) { return api::delete_chain(token, chain_id); });
}

core::Result<api::ChainItem> chain_add_item(const core::App& app, std::int32_t chain_id, std::string bundle_identifier,
                                            std::optional<std::string> notes) {
  return with_token(app, [&](Token token) {
    return api::add_chain_item(token, chain_id, {std::move(bundle_identifier), std::move(notes)});
  });
}

core::Status chain_update_item_notes(const core::App& app, std::int32_t chain_id, std::int32_t item_id,
                                     std::optional<std::string> notes) {
  return with_token(app,
                    [&](Token token) { return api::update_chain_item_notes(token, chain_id, item_id, std::move(notes)); });
}

core::Status chain_delete_item(const core::App& app, std::int32_t chain_id, std::int32_t item_id) {
  return with_token(app, [&](Token token) { return api::delete_chain_item(token, chain_id, item_id); });
}

core::Status chain_reorder(const core::App& app, std::int32_t chain_id, std::vector<std::int32_t> item_ids) {
  return with_token(app,
                    [&](Token token) { return api::reorder_chain_items(token, chain_id, std::move(item_ids)); });
}

}  // namespace chains
