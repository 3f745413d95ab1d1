/*
 * Fills the table that maps each command name to its function, its thread choice and its argument
 * keys.
 */
#include "core/commands.h"

#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/settings.h"
#include "core/system.h"

namespace core {

// Call once per table: a repeated name, or a key count that differs from the function's parameters
// after App, throws std::logic_error.
void register_commands(CommandTable& table) {
  table.add("auth_load", Runs::MainThread, auth_store::auth_load);
  table.add("load_settings", Runs::MainThread, settings::load_settings);
  table.add("save_settings", Runs::MainThread, settings::save_settings, {"settings"});
  table.add("get_current_machine_info", Runs::MainThread, system::get_current_machine_info);
  // If "data" cannot be read as CacheData, the error is answered before persist_cache runs.
  table.add("persist_cache", Runs::Async, cache::persist_cache, {"data"});
  table.add("load_local_cache", Runs::Async, cache::load_local_cache);
  table.add("get_plugin_paths", Runs::Async, plugin_paths::get_plugin_paths, {"bundleIdentifier"});
  table.add("open_external", Runs::Async, system::open_external, {"target"});
  table.add("reveal_in_finder", Runs::Async, system::reveal_in_finder, {"path"});
}

}  // namespace core
