#pragma once
// The user's local preferences, kept in "settings.json" in the application data folder. The
// back end stores them as they are given and checks nothing but their types.

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"

namespace core::settings {

struct Settings {
  std::string viewMode = "list";
  bool startInFavorites = false;
  std::optional<std::string> dismissedUpdateVersion;
  std::optional<std::string> lastSeenReleaseAt;
  bool permissionsOnboardingShown = false;

  bool operator==(const Settings&) const = default;
};

// The application data folder joined with "settings.json"; checks nothing on disk.
Result<std::filesystem::path> settings_path(const App& app);

// The stored settings; the defaults when there is no file or it cannot be parsed. Fails when
// the folder cannot be reported or the file cannot be read as UTF-8 text.
Result<Settings> load_settings(const App& app);

// Replaces the file with exactly these settings, within the store's writer turn.
Status save_settings(const App& app, Settings settings);

}  // namespace core::settings

namespace core {
using settings::Settings;
}  // namespace core

template <>
struct core::Record<core::Settings> {
  static constexpr const char* name = "Settings";
  static constexpr std::size_t min_array = 2;
  static constexpr auto fields = std::make_tuple(
      required("viewMode", &core::Settings::viewMode), required("startInFavorites", &core::Settings::startInFavorites),
      optional("dismissedUpdateVersion", &core::Settings::dismissedUpdateVersion),
      optional("lastSeenReleaseAt", &core::Settings::lastSeenReleaseAt),
      optional("permissionsOnboardingShown", &core::Settings::permissionsOnboardingShown));
};
