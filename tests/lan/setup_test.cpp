#include "app/setup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <vector>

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
  // The user's own folder of that prefix, the running copy's layout root: it stays.
  const fs::path users_folder = dir / "varnoth-plugins";
  platform.layout.system_prefix = users_folder;
  test::write_file(old_folder / "staging/VST3/x", "x");
  test::write_file(new_folder / "staging/VST3/x", "x");
  test::write_file(users_folder / "usr/local/lib/vst3/Mine.vst3/Contents/x", "x");
  const std::time_t ten_minutes_ago = std::time(nullptr) - 600;
  timespec old_time[2] = {{ten_minutes_ago, 0}, {ten_minutes_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_folder.c_str(), old_time, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, users_folder.c_str(), old_time, 0), 0);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup(app).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[transfer-client] cleaning orphan staging: " + old_folder.string() + "\n"), std::string::npos);
  EXPECT_EQ(log.find(new_folder.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(new_folder));
  EXPECT_EQ(log.find(users_folder.string()), std::string::npos);
  EXPECT_TRUE(fs::exists(users_folder / "usr/local/lib/vst3/Mine.vst3/Contents/x"));
  EXPECT_FALSE(state.scan_cancel.load());
  EXPECT_TRUE(state.presence_state);
  EXPECT_TRUE(state.server_handle);
}

// The data folder of an earlier version, open to every local user (0755, its files 0644), is
// the user's own after the start: folders 0700, files 0600. A link in it is not followed.
TEST(Setup, MakesAnEarlierVersionsDataFolderTheUsersOwn) {
  REQUIRE_PRIVATE_NETWORK();  // the setup step creates the multicast DNS responder
  test::TempDir dir;
  platform::Platform platform;
  platform.layout.temp_dir = dir / "tmp";
  platform.layout.app_data = dir / "data";
  fs::create_directories(dir / "tmp");
  const std::vector<std::string> files = {"auth.json", "cache.json", "plugin_paths.json", "scan_state.json",
                                          "settings.json", "images/0a1b.png"};
  for (const auto& file : files) {
    test::write_file(dir / "data" / file, "{}");
    fs::permissions(dir / "data" / file, fs::perms(0644));
  }
  test::write_file(dir / "elsewhere", "not the application's");
  fs::permissions(dir / "elsewhere", fs::perms(0644));
  fs::create_symlink(dir / "elsewhere", dir / "data/link");
  fs::permissions(dir / "data", fs::perms(0755));
  fs::permissions(dir / "data/images", fs::perms(0755));
  test::NullSink sink;
  test::InlineExecutor executor;
  core::AppState state;
  core::App app{platform, sink, executor, state};

  ASSERT_TRUE(app::setup(app).ok());
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir / "data"), 0700u);
  EXPECT_EQ(mode(dir / "data/images"), 0700u);
  for (const auto& file : files) EXPECT_EQ(mode(dir / "data" / file), 0600u) << file;
  EXPECT_EQ(mode(dir / "elsewhere"), 0644u);
  EXPECT_EQ(test::read_file(dir / "data/settings.json"), "{}");
}

// Runs nothing until told to, as a busy blocking pool would.
struct DeferredExecutor final : core::Executor {
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void run_all() {
    for (std::size_t i = 0; i < tasks.size(); ++i) tasks[i]();
    tasks.clear();
  }
  std::vector<std::function<void()>> tasks;
};

// A large old tree in the temporary folder is removed off the main thread: the setup step,
// after which commands are delivered, does not walk it. Another account's tree is never walked.
TEST(Setup, LeavesTheRemovalOfOldTreesToTheBlockingPool) {
  REQUIRE_PRIVATE_NETWORK();
  test::TempDir dir;
  platform::Platform platform;
  platform.layout.temp_dir = dir.path();
  test::NullSink sink;
  DeferredExecutor executor;
  core::AppState state;
  core::App app{platform, sink, executor, state};
  const fs::path planted = dir / "varnoth-aaaaaaaa-0000-4000-8000-000000000001";
  const fs::path foreign = dir / "varnoth-aaaaaaaa-0000-4000-8000-000000000002";
  for (int i = 0; i < 2000; ++i) test::write_file(planted / std::to_string(i % 20) / std::to_string(i), "x");
  test::write_file(foreign / "x", "x");
  const bool other_owner = ::geteuid() == 0 && ::chown(foreign.c_str(), 4242, 4242) == 0;
  timespec old_time[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  for (const auto& p : {planted, foreign}) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old_time, 0), 0);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup(app).ok());
  EXPECT_TRUE(fs::exists(planted / "19/1999"));
  executor.run_all();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(planted));
  if (other_owner) { EXPECT_TRUE(fs::exists(foreign / "x")); }
}

}  // namespace
