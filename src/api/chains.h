#pragma once
// The chain requests: one request each for the signed-in account's chains and their items.
// Each takes the bearer token that the caller obtained through the token gate; ids are
// written in plain decimal, nothing is encoded and there is no query.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/chain_records.h"
#include "platform/result.h"

namespace api {

core::Result<std::vector<ChainSummary>> get_chains(const std::string& token);
core::Result<ChainDetail> get_chain(const std::string& token, std::int32_t chain_id);
core::Result<ChainSummary> create_chain(const std::string& token, const ChainCreateBody& body);
core::Result<ChainSummary> update_chain(const std::string& token, std::int32_t chain_id, const ChainUpdateBody& body);
core::Status delete_chain(const std::string& token, std::int32_t chain_id);
core::Result<ChainItem> add_chain_item(const std::string& token, std::int32_t chain_id, const ItemAddBody& body);
// `notes` is always sent, null when unset.
core::Status update_chain_item_notes(const std::string& token, std::int32_t chain_id, std::int32_t item_id,
                                     std::optional<std::string> notes);
core::Status delete_chain_item(const std::string& token, std::int32_t chain_id, std::int32_t item_id);
core::Status reorder_chain_items(const std::string& token, std::int32_t chain_id, std::vector<std::int32_t> item_ids);

}  // namespace api
