#include "core/settings.h"

#include "core/store_record.h"

namespace core::settings {
namespace {

store::Store<Settings>& the_store() {
  static store::Store<Settings> instance("settings.json");
  return instance;
}

}  // namespace

Result<std::filesystem::path> settings_path(const App& app) { return the_store().file(app); }

// A missing or damaged file reads as the default settings; one that cannot be read fails.
Result<Settings> load_settings(const App& app) { return store::start_of_change(the_store().read(app)); }

Status save_settings(const App& app, Settings settings) { return the_store().save(app, settings); }

}  // namespace core::settings
