#pragma once
// The chain commands: the signed-in user's ordered chains of plug-ins with their notes. Each
// passes the token gate and sends exactly one request of the service's chain routes; ids are
// written in plain decimal, nothing is encoded and there is no query. Nothing is kept locally.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "chains/chain_records.h"
#include "core/app.h"

namespace chains {

core::Result<std::vector<ChainSummary>> chains_list(const core::App& app);
core::Result<ChainDetail> chain_get(const core::App& app, std::int32_t chain_id);
core::Result<ChainSummary> chain_create(const core::App& app, std::string name, std::optional<std::string> chain_type,
                                        std::optional<std::string> description);
// Only the values that are set are sent; with none the body is "{}".
core::Result<ChainSummary> chain_update(const core::App& app, std::int32_t chain_id, std::optional<std::string> name,
                                        std::optional<std::string> description, std::optional<std::string> chain_type);
core::Status chain_delete(const core::App& app, std::int32_t chain_id);
core::Result<ChainItem> chain_add_item(const core::App& app, std::int32_t chain_id, std::string bundle_identifier,
                                       std::optional<std::string> notes);
// `notes` is always sent, null when unset.
core::Status chain_update_item_notes(const core::App& app, std::int32_t chain_id, std::int32_t item_id,
                                     std::optional<std::string> notes);
core::Status chain_delete_item(const core::App& app, std::int32_t chain_id, std::int32_t item_id);
core::Status chain_reorder(const core::App& app, std::int32_t chain_id, std::vector<std::int32_t> item_ids);

}  // namespace chains
