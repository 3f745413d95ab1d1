/*
 * Enters the functions of library synchronisation, machines, user lists and the image cache in the
 * command table, each under a fixed name and as Runs::Async. It holds no logic or state.
 */
#include "library/commands.h"

#include "library/images.h"
#include "library/machines.h"
#include "library/rebuild.h"
#include "library/user_lists.h"

namespace library {

void register_commands(core::CommandTable& table) {
  using core::Runs;
  table.add("sync_from_db", Runs::Async, sync_from_db);
  table.add("register_current_machine", Runs::Async, register_current_machine);
  table.add("check_db_counts", Runs::Async, check_db_counts);
  // The braces name what a command takes besides the app: delete_machine has one further
  // parameter, the id, so one name stands here.
  table.add("delete_machine", Runs::Async, delete_machine, {"machineId"});
  table.add("toggle_favorite_plugin", Runs::Async, toggle_favorite_plugin, {"name", "add"});
  table.add("hidden_list", Runs::Async, hidden_list);
  table.add("hidden_add", Runs::Async, hidden_add, {"bundleIdentifier"});
  table.add("hidden_remove", Runs::Async, hidden_remove, {"bundleIdentifier"});
  table.add("hidden_add_bulk", Runs::Async, hidden_add_bulk, {"bundleIdentifiers"});
  table.add("user_notes_list", Runs::Async, user_notes_list);
  table.add("user_note_set", Runs::Async, user_note_set, {"bundleIdentifier", "notes"});
  table.add("get_cached_image_path", Runs::Async, images::get_cached_image_path, {"url"});
  table.add("cache_image_for_url", Runs::Async, images::cache_image_for_url, {"url"});
  // Returns only after its last download; with up to 30 seconds per URL, a long list can take
  // minutes.
  table.add("prefetch_images", Runs::Async, images::prefetch_images, {"urls"});
}

}  // namespace library
