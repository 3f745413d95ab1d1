#include "core/commands.h"

#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"

namespace core {

void register_commands(CommandTable& table) {
  table.add("auth_load", Runs::MainThread, auth_store::auth_load);
  table.add("load_local_cache", Runs::Async, cache::load_local_cache);
  table.add("persist_cache", Runs::Async, cache::persist_cache, {"data"});
  table.add("get_plugin_paths", Runs::Async, plugin_paths::get_plugin_paths, {"bundleIdentifier"});
}

}  // namespace core
