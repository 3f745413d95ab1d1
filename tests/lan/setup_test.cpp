#include "app/setup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "core/store_app.h"
#include "lan/netns.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(Setup, RegistersTheStateAndRemovesOldStagingFoldersLast) {
  REQUIRE_PRIVATE_NETWORK();  // the setup step creates the multicast DNS responder
  test::TempDir dir;
  platform::Platform platform;
  platform.layout.temp_dir = dir.path();
  test::NullSink sink;
  test::InlineExecutor executor;
  core::AppState state;
  core::App app{platform, sink, executor, state};
  const fs::path old_folder = dir / "varnoth-aaaaaaaa-0000-4000-8000-000000000001";
  const fs::path new_folder = dir / "varnoth-aaaaaaaa-0000-4000-8000-000000000002";
  test::write_file(old_folder / "staging/VST3/x", "x");
  test::write_file(new_folder / "staging/VST3/x", "x");
  timespec old_time[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_folder.c_str(), old_time, 0), 0);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup(app).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[transfer-client] cleaning orphan staging: " + old_folder.string() + "\n"), std::string::npos);
  EXPECT_EQ(log.find(new_folder.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(new_folder));
  EXPECT_FALSE(state.scan_cancel.load());
  EXPECT_TRUE(state.presence_state);
  EXPECT_TRUE(state.server_handle);
}

}  // namespace
