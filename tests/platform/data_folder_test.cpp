// Where each face puts the application data and cache folders, from HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME: never a relative folder, which would follow the working folder.
#include <gtest/gtest.h>

#include "platform/layout.h"
#include "support/test_support.h"

namespace {

// Linux takes XDG_DATA_HOME when it is absolute and otherwise falls back to .local/share below
// HOME. The macOS folder depends on HOME alone, so it is the same in each row with HOME at
// /home/ada. A relative HOME is no fallback either: "ada" leaves both faces without a folder.
TEST(DataFolder, FollowsAbsoluteFoldersOnly) {
  struct Case {
    const char* what;
    // An absent value means the variable is not set, which is a different case from the empty
    // string.
    std::optional<std::string> xdg_data_home, home;
    // An absent value means the layout gives no folder.
    std::optional<std::string> linux_folder, macos_folder;
  } cases[] = {
      {"absolute XDG_DATA_HOME", "/x/data", "/home/ada", "/x/data/com.Varnoth.desktop",
       "/home/ada/Library/Application Support/com.Varnoth.desktop"},
      {"relative XDG_DATA_HOME is ignored", "rel/data", "/home/ada", "/home/ada/.local/share/com.Varnoth.desktop",
       "/home/ada/Library/Application Support/com.Varnoth.desktop"},
      {"dot XDG_DATA_HOME is ignored", ".", "/home/ada", "/home/ada/.local/share/com.Varnoth.desktop",
       "/home/ada/Library/Application Support/com.Varnoth.desktop"},
      {"empty XDG_DATA_HOME", "", "/home/ada", "/home/ada/.local/share/com.Varnoth.desktop",
       "/home/ada/Library/Application Support/com.Varnoth.desktop"},
      {"relative HOME gives no folder", std::nullopt, "ada", std::nullopt, std::nullopt},
      {"absolute XDG_DATA_HOME without HOME", "/x/data", std::nullopt, "/x/data/com.Varnoth.desktop", std::nullopt},
      {"neither", "rel", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are in place before either layout is asked, so the two faces answer for the
    // same environment.
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    test::ScopedEnv home("HOME", c.home);
    // Having no folder is not an error of the layout: value() is taken in each row, and only
    // app_data is empty.
    auto linux_data = platform::linux_layout().value().app_data;
    auto macos_data = platform::macos_layout().value().app_data;
    // Converted to optional text so that "no folder" can be compared like any other result.
    EXPECT_EQ(linux_data ? std::optional(linux_data->string()) : std::nullopt, c.linux_folder) << c.what;
    EXPECT_EQ(macos_data ? std::optional(macos_data->string()) : std::nullopt, c.macos_folder) << c.what;
  }
}

// The same rules with .cache as the Linux fallback: "rel/cache" with HOME at /home/ada gives
// /home/ada/.cache/com.Varnoth.desktop.
TEST(CacheFolder, FollowsXdgCacheHomeOnLinuxAndTheCachesFolderOnMacos) {
  struct Case {
    const char* what;
    std::optional<std::string> xdg_cache_home, home;
    std::optional<std::string> linux_folder, macos_folder;
  } cases[] = {
      {"absolute XDG_CACHE_HOME", "/x/cache", "/home/ada", "/x/cache/com.Varnoth.desktop",
       "/home/ada/Library/Caches/com.Varnoth.desktop"},
      {"relative XDG_CACHE_HOME is ignored", "rel/cache", "/home/ada", "/home/ada/.cache/com.Varnoth.desktop",
       "/home/ada/Library/Caches/com.Varnoth.desktop"},
      {"unset", std::nullopt, "/home/ada", "/home/ada/.cache/com.Varnoth.desktop",
       "/home/ada/Library/Caches/com.Varnoth.desktop"},
      {"relative HOME gives no folder", std::nullopt, "ada", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the cache variable and HOME are set here, as the data folder is not looked at.
    test::ScopedEnv xdg("XDG_CACHE_HOME", c.xdg_cache_home);
    test::ScopedEnv home("HOME", c.home);
    auto linux_cache = platform::linux_layout().value().app_cache;
    auto macos_cache = platform::macos_layout().value().app_cache;
    EXPECT_EQ(linux_cache ? std::optional(linux_cache->string()) : std::nullopt, c.linux_folder) << c.what;
    EXPECT_EQ(macos_cache ? std::optional(macos_cache->string()) : std::nullopt, c.macos_folder) << c.what;
  }
}

}  // namespace
