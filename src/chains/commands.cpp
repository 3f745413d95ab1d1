/*
 * Enters the nine chain functions in the command table as asynchronous, listing argument names in
 * the order of each function's parameters after the App.
 */
#include "chains/commands.h"

#include "chains/chains.h"

namespace chains {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("chains_list", Runs::Async, chains_list);
  table.add("chain_get", Runs::Async, chain_get, {"chainId"});
  table.add("chain_create", Runs::Async, chain_create, {"name", "chainType", "description"});
  // `description` precedes `chainType` here, unlike in chain_create, because chain_update declares
  // them so; both are optional strings, so a mismatch would still compile.
  table.add("chain_update", Runs::Async, chain_update, {"chainId", "name", "description", "chainType"});
  table.add("chain_delete", Runs::Async, chain_delete, {"chainId"});
  table.add("chain_add_item", Runs::Async, chain_add_item, {"chainId", "bundleIdentifier", "notes"});
  table.add("chain_update_item_notes", Runs::Async, chain_update_item_notes, {"chainId", "itemId", "notes"});
  table.add("chain_delete_item", Runs::Async, chain_delete_item, {"chainId", "itemId"});
  table.add("chain_reorder", Runs::Async, chain_reorder, {"chainId", "itemIds"});
}

}  // namespace chains
