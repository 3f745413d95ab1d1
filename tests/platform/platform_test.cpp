/*
 * Checks that the macOS and the Linux platform can both be built from a given layout on one
 * machine, each with its own parts, and that linux_layout and native_platform treat
 * VARNOTH_LAYOUT_ROOT alike.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(Platforms, EachFaceCarriesItsNameLayoutIdentityAndOpener) {
  test::TempDir dir;
  // Lets the macOS identity answer on a machine that has no scutil.
  test::write_script(dir / "bin" / "scutil", "echo 'Studio Mac'\n");
  test::PathPrefix path(dir / "bin");
  platform::Layout layout;
  layout.app_data = dir / "data";

  auto mac = platform::macos_platform(layout);
  EXPECT_EQ(mac.name, "darwin");
  EXPECT_EQ(mac.layout.app_data, dir / "data");
  // Stops the test here if a part is missing, because the next line uses the pointer.
  ASSERT_TRUE(mac.identity && mac.opener);
  EXPECT_EQ(mac.identity->machine_name(), "Studio Mac");

  auto desktop = platform::linux_platform(layout);
  EXPECT_EQ(desktop.name, "linux");
  EXPECT_TRUE(desktop.identity && desktop.opener);

#ifndef __APPLE__
  EXPECT_EQ(platform::native_platform().value().name, "linux");
#endif
}

// VARNOTH_LAYOUT_ROOT: a folder of the system's is read below it; anything else is refused,
// naming it, rather than scanning an empty tree (or the machine's own folders) as if it were it.
TEST(LayoutRoot, IsAnAbsoluteFolderOrRefusedByName) {
  test::TempDir dir;
  // This path exists but is no folder, so checking for existence alone would not be enough.
  test::write_file(dir / "a-file", "x");
  std::filesystem::create_directories(dir / "root");
  struct Case {
    std::optional<std::string> value;
    // Holds the system prefix when the value is accepted and the full error text when it is
    // refused. Unset and empty both mean the real root.
    std::string prefix_or_error;
  } cases[] = {
      {std::nullopt, "/"},
      {"", "/"},
      {(dir / "root").string(), (dir / "root").string()},
      {(dir / "missing").string(), "VARNOTH_LAYOUT_ROOT names no folder: `" + (dir / "missing").string() + "`"},
      {(dir / "a-file").string(), "VARNOTH_LAYOUT_ROOT names no folder: `" + (dir / "a-file").string() + "`"},
      {"relative/root", "VARNOTH_LAYOUT_ROOT must be an absolute folder, not `relative/root`"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv root("VARNOTH_LAYOUT_ROOT", c.value);
    auto layout = platform::linux_layout();
    // Goes through its own layout, so a refusal must come out with the same words as from
    // linux_layout.
    auto native = platform::native_platform();
    EXPECT_EQ(layout.ok() ? layout.value().system_prefix.string() : layout.error(), c.prefix_or_error);
    EXPECT_EQ(native.ok() ? native.value().layout.system_prefix.string() : native.error(), c.prefix_or_error);
  }
}

}  // namespace
