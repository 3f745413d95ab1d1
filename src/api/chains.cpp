/*
 * Maps the operations on chains and their items to one request each. `chain_path` and `item_path`
 * give the address, the HTTP method says what happens there, and a record turned to JSON forms the
 * body where one is needed. Operations that answer with a chain or an item name its type to
 * `request`; the rest drop the reply through `discard` and report success or failure. No id or
 * list is checked here.
 */
#include "api/chains.h"

#include <fmt/format.h>

#include "api/client.h"
#include "api/library_records.h"

namespace api {
namespace {

// Chain 7 gives `/chains/7`, which reading, changing and deleting share; adding an item and
// reordering append to it.
std::string chain_path(std::int32_t chain_id) { return fmt::format("/chains/{}", chain_id); }

// Item 12 of chain 7 gives `/chains/7/items/12`. Both ids have the same type, so a call with them
// swapped still compiles.
std::string item_path(std::int32_t chain_id, std::int32_t item_id) {
  return fmt::format("/chains/{}/items/{}", chain_id, item_id);
}

}  // namespace

core::Result<std::vector<ChainSummary>> get_chains(const std::string& token) {
  return request<std::vector<ChainSummary>>(Method::Get, "/chains", token);
}

core::Result<ChainDetail> get_chain(const std::string& token, std::int32_t chain_id) {
  return request<ChainDetail>(Method::Get, chain_path(chain_id), token);
}

core::Result<ChainSummary> create_chain(const std::string& token, const ChainCreateBody& body) {
  return request<ChainSummary>(Method::Post, "/chains", token, core::to_json(body));
}

core::Result<ChainSummary> update_chain(const std::string& token, std::int32_t chain_id, const ChainUpdateBody& body) {
  return request<ChainSummary>(Method::Patch, chain_path(chain_id), token, core::to_json(body));
}

core::Status delete_chain(const std::string& token, std::int32_t chain_id) {
  return discard(request<core::Json>(Method::Delete, chain_path(chain_id), token));
}

core::Result<ChainItem> add_chain_item(const std::string& token, std::int32_t chain_id, const ItemAddBody& body) {
  return request<ChainItem>(Method::Post, chain_path(chain_id) + "/items", token, core::to_json(body));
}

core::Status update_chain_item_notes(const std::string& token, std::int32_t chain_id, std::int32_t item_id,
                                     std::optional<std::string> notes) {
  return discard(request<core::Json>(Method::Patch, item_path(chain_id, item_id), token,
                                     core::to_json(UserNoteUpdateBody{std::move(notes)})));
}

core::Status delete_chain_item(const std::string& token, std::int32_t chain_id, std::int32_t item_id) {
  return discard(request<core::Json>(Method::Delete, item_path(chain_id, item_id), token));
}

core::Status reorder_chain_items(const std::string& token, std::int32_t chain_id, std::vector<std::int32_t> item_ids) {
  // The list is moved into the body as given, without sorting it or dropping duplicates.
  return discard(request<core::Json>(Method::Patch, chain_path(chain_id) + "/reorder", token,
                                     core::to_json(ReorderBody{std::move(item_ids)})));
}

}  // namespace api
