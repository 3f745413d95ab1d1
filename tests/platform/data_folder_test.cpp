// Where each face puts the application data folder, from HOME and XDG_DATA_HOME: never a
// relative folder, which would follow the working folder.
#include <gtest/gtest.h>

#include "platform/layout.h"
#include "support/test_support.h"

namespace {

TEST(DataFolder, FollowsAbsoluteFoldersOnly) {
  struct Case {
    const char* what;
    std::optional<std::string> xdg_data_home, home;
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
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    test::ScopedEnv home("HOME", c.home);
    auto linux_data = platform::linux_layout().app_data;
    auto macos_data = platform::macos_layout().app_data;
    EXPECT_EQ(linux_data ? std::optional(linux_data->string()) : std::nullopt, c.linux_folder) << c.what;
    EXPECT_EQ(macos_data ? std::optional(macos_data->string()) : std::nullopt, c.macos_folder) << c.what;
  }
}

}  // namespace
