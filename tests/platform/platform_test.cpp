#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(Platforms, EachFaceCarriesItsNameLayoutIdentityAndOpener) {
  test::TempDir dir;
  test::write_script(dir / "bin" / "scutil", "echo 'Studio Mac'\n");
  test::PathPrefix path(dir / "bin");
  platform::Layout layout;
  layout.app_data = dir / "data";

  auto mac = platform::macos_platform(layout);
  EXPECT_EQ(mac.name, "darwin");
  EXPECT_EQ(mac.layout.app_data, dir / "data");
  ASSERT_TRUE(mac.identity && mac.opener);
  EXPECT_EQ(mac.identity->machine_name(), "Studio Mac");

  auto desktop = platform::linux_platform(layout);
  EXPECT_EQ(desktop.name, "linux");
  EXPECT_TRUE(desktop.identity && desktop.opener);

#ifndef __APPLE__
  EXPECT_EQ(platform::native_platform().name, "linux");
#endif
}

}  // namespace
