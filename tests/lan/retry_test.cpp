#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "lan/archive_fixture.h"
#include "lan/pull_fixture.h"

namespace fs = std::filesystem;
using lan::transfer_client::PullResult;
using lan::transfer_client::RecoverableInstallError;
using testing::ElementsAre;

namespace {

constexpr const char* kNotFound = "Staging directory не найдена — staging был очищен. Повторите Pull с начала.";

class RetryTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    app_.sign_in();
    app_.use_pkexec_stand_in();
    {
      test::TarGz tar(app_.dir() / "served.tar.gz");
      tar.file("VST3/Vendor/Foo.vst3/Contents/x86_64-linux/Foo.so", "elf", 0755);
      tar.file("VST3/Vendor/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
      tar.file("CLAP/Foo.clap", "clap");
      tar.finish();
    }
    peer_.serve_file(app_.dir() / "served.tar.gz");
  }
  void cancel_prompts(bool cancel) {
    if (cancel) test::write_file(app_.dir() / "cancel", "");
    else fs::remove(app_.dir() / "cancel");
  }
  // A pull whose prompt is cancelled: the kept staging folder's path.
  std::string failed_pull() {
    cancel_prompts(true);
    testing::internal::CaptureStderr();
    auto outcome = lan::transfer_client::pull_plugin(app_.app(), "127.0.0.1", peer_.port, "com.vendor.foo");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.ok());
    auto& failure = std::get<RecoverableInstallError>(outcome->value);
    EXPECT_EQ(failure.message, "Установка отменена. Можно повторить через Retry.");
    EXPECT_EQ(failure.bundle_identifier, "com.vendor.foo");
    EXPECT_EQ(log, "[transfer-client] keeping staging for retry: " + failure.staging_path + "\n");
    return failure.staging_path;
  }
  core::Result<lan::transfer_client::PullOutcome> retry(const std::string& path) {
    return lan::transfer_client::retry_install_from_staging(app_.app(), path, "com.vendor.foo");
  }

  test::PullApp app_;
  test::TestPeer peer_;
};

TEST_F(RetryTest, ACancelledInstallationIsRetriedFromItsStagingFolder) {
  const std::string kept = failed_pull();
  EXPECT_TRUE(fs::exists(fs::path(kept) / "source.tar.gz"));
  EXPECT_TRUE(fs::is_directory(fs::path(kept) / "staging/VST3"));
  EXPECT_EQ(fs::path(kept).parent_path(), app_.tmp());
  app_.events().take();

  // Cancelled again: the same folder stays.
  auto again = retry(kept);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(std::get<RecoverableInstallError>(again->value).staging_path, kept);
  EXPECT_TRUE(fs::exists(kept));
  app_.events().take();

  cancel_prompts(false);
  const auto targets_before = peer_.targets.size();
  auto done = retry(kept);
  ASSERT_TRUE(done.ok()) << done.error();
  auto& result = std::get<PullResult>(done->value);
  auto formats = result.installed_formats;
  std::sort(formats.begin(), formats.end());
  EXPECT_THAT(formats, ElementsAre("CLAP", "VST3"));
  auto paths = result.install_paths;
  std::sort(paths.begin(), paths.end());
  EXPECT_THAT(paths, ElementsAre((app_.root() / "usr/local/lib/clap/Foo.clap").string(),
                                 (app_.root() / "usr/local/lib/vst3/Vendor/Foo.vst3").string()));
  EXPECT_EQ(test::read_file(app_.root() / "usr/local/lib/vst3/Vendor/Foo.vst3/Contents/x86_64-linux/Foo.so"), "elf");
  EXPECT_THAT(app_.events().take(), ElementsAre(test::progress("verifying", "Sanitizing bundles…", 0, 0),
                                                test::progress("installing", "Waiting for admin password…", 0, 0),
                                                test::progress("done", "Done", 0, 0)));
  EXPECT_EQ(peer_.targets.size(), targets_before);  // nothing downloaded again
  EXPECT_TRUE(app_.staging_entries().empty());

  // The folder is gone, and so is the permission to retry it.
  EXPECT_EQ(retry(kept).error(), kNotFound);
}

TEST_F(RetryTest, AcceptsOnlyAFolderThisProcessKept) {
  const std::string kept = failed_pull();
  const int runs = app_.admin().runs;
  const std::string uuid_name = "varnoth-0b6f3c2e-6d7a-4c1e-9f3a-2b5c8d9e0f11";
  auto make_staged = [](const fs::path& folder) {
    test::write_file(folder / "staging/VST3/Foo.vst3/Contents/x", "x");
    return folder.string();
  };
  struct Case {
    const char* title;
    std::string path;
  };
  const fs::path elsewhere = app_.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(kept, app_.tmp() / "varnoth-1b6f3c2e-6d7a-4c1e-9f3a-2b5c8d9e0f11");
  const std::vector<Case> cases = {
      {"outside the temporary folder", make_staged(elsewhere / uuid_name)},
      {"a link to a kept folder", (app_.tmp() / "varnoth-1b6f3c2e-6d7a-4c1e-9f3a-2b5c8d9e0f11").string()},
      {"not a staging name", make_staged(app_.tmp() / "varnoth-project")},
      {"upper-case name", make_staged(app_.tmp() / "varnoth-0B6F3C2E-6D7A-4C1E-9F3A-2B5C8D9E0F11")},
      {"not kept by this process", make_staged(app_.tmp() / uuid_name)},
      {"through a parent step", (app_.tmp() / "x/.." / fs::path(kept).filename()).string()},
      {"relative", fs::path(kept).filename().string()},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto outcome = retry(c.path);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), kNotFound);
  }
  EXPECT_TRUE(fs::exists(elsewhere / uuid_name / "staging/VST3/Foo.vst3/Contents/x"));
  EXPECT_TRUE(fs::exists(app_.tmp() / "varnoth-project/staging"));
  EXPECT_TRUE(fs::exists(app_.tmp() / uuid_name / "staging"));
  EXPECT_TRUE(fs::exists(fs::path(kept) / "staging"));
  EXPECT_EQ(app_.admin().runs, runs);
}

TEST_F(RetryTest, ADamagedOrEmptyStagingFolder) {
  const std::string damaged = failed_pull();
  fs::remove_all(fs::path(damaged) / "staging");
  EXPECT_EQ(retry(damaged).error(), "Staging повреждена. Повторите Pull с начала.");
  EXPECT_TRUE(fs::exists(damaged));

  const std::string waves_only = failed_pull();
  fs::remove_all(fs::path(waves_only) / "staging");
  fs::create_directories(fs::path(waves_only) / "staging/Waves/x");
  EXPECT_EQ(retry(waves_only).error(), "Staging не содержит файлов плагина. Повторите Pull с начала.");
  EXPECT_FALSE(fs::exists(waves_only));

  const std::string no_plugins = failed_pull();
  fs::remove_all(fs::path(no_plugins) / "staging");
  test::write_file(fs::path(no_plugins) / "staging/VST3/readme.txt", "r");
  const int runs = app_.admin().runs;
  EXPECT_EQ(retry(no_plugins).error(), "Staging не содержит файлов плагина. Повторите Pull с начала.");
  EXPECT_EQ(app_.admin().runs, runs);  // no prompt for nothing
  EXPECT_FALSE(fs::exists(no_plugins));
}

void set_mtime(const fs::path& p, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(CleanupOrphanStaging, RemovesOldStagingFoldersLinksAndServedArchivesOnly) {
  test::TempDir dir;
  const fs::path tmp = dir / "tmp";
  const fs::path target = dir / "target";
  fs::create_directories(target / "inside");
  const std::time_t now = 2'000'000'000;
  struct Entry {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::time_t age;
    bool stays;
    bool logged;
  };
  auto folder = [](const fs::path& p) { test::write_file(p / "staging/VST3/x", "x"); };
  auto file = [](const fs::path& p) { test::write_file(p, "archive"); };
  auto link = [&](const fs::path& p) { fs::create_directory_symlink(target, p); };
  const std::vector<Entry> entries = {
      {"varnoth-aaaaaaaa-0000-4000-8000-000000000599", folder, 599, true, false},
      {"varnoth-aaaaaaaa-0000-4000-8000-000000000600", folder, 600, false, true},
      {"varnoth-aaaaaaaa-0000-4000-8000-000000009999", folder, 9999, false, true},
      {"varnoth-future", folder, -100, true, false},
      {"varnoth", folder, 9999, true, false},
      {"other-old", folder, 9999, true, false},
      {"varnoth-link", link, 9999, false, true},
      {"varnoth-server-5c1e0000-0000-4000-8000-000000000600.tar.gz", file, 600, false, true},
      {"varnoth-server-5c1e0000-0000-4000-8000-000000000599.tar.gz", file, 599, true, false},
      {"varnoth-notes.txt", file, 9999, true, true},
  };
  for (const auto& e : entries) {
    e.make(tmp / e.name);
    set_mtime(tmp / e.name, now - e.age);
  }
  testing::internal::CaptureStderr();
  lan::transfer_client::cleanup_orphan_staging(tmp, now);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& e : entries) {
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(tmp / e.name, ec).type() != fs::file_type::not_found, e.stays) << e.name;
    const std::string line = "[transfer-client] cleaning orphan staging: " + (tmp / e.name).string() + "\n";
    EXPECT_EQ(log.find(line) != std::string::npos, e.logged) << e.name;
  }
  EXPECT_TRUE(fs::exists(target / "inside"));  // a link's target is left alone

  lan::transfer_client::cleanup_orphan_staging(dir / "missing", now);  // nothing to read: nothing happens
}

}  // namespace
