/*
 * Covers what happens to the staging folder of a pull after the administrator prompt is cancelled,
 * and the later cleaning of folders and archives left behind. The retry tests serve a small
 * archive from a peer, pull it with the prompt cancelled, and hand the kept folder's path back for
 * another attempt. The cleaning tests fill a temporary folder with entries of chosen name, kind,
 * age and owner, call the cleaner with a given time, and compare what remains with what was
 * logged. Some of them change settings of the whole process, such as the umask, the effective user
 * or the limit on open files, and restore them before checking results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "lan/archive_fixture.h"
#include "lan/pull_fixture.h"

namespace fs = std::filesystem;
using lan::transfer_client::PullResult;
using lan::transfer_client::RecoverableInstallError;
using testing::ElementsAre;

namespace {

// Says that the staging folder was not found and the pull must start over. The same text answers
// each refused path, so the caller does not learn which check failed.
constexpr const char* kNotFound = "Staging directory не найдена — staging был очищен. Повторите Pull с начала.";

class RetryTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    app_.sign_in();
    app_.use_pkexec_stand_in();
    {
      // The block ends the writer's life before the peer is given the file to serve.
      test::TarGz tar(app_.dir() / "served.tar.gz");
      // The top folder of the archive names the format. The Vendor level below it has to survive
      // into the installed path.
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
    // Left switched on afterwards: a test that wants its retry to succeed has to call
    // cancel_prompts(false) itself.
    cancel_prompts(true);
    testing::internal::CaptureStderr();
    auto outcome = lan::transfer_client::pull_plugin(app_.app(), "127.0.0.1", peer_.port, "com.vendor.foo");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.ok());
    // Throws if the pull ended in some other outcome, which fails the test at this point.
    auto& failure = std::get<RecoverableInstallError>(outcome->value);
    EXPECT_EQ(failure.message, "Установка отменена. Можно повторить через Retry.");
    EXPECT_EQ(failure.bundle_identifier, "com.vendor.foo");
    // Compared whole, so any further line on standard error fails the test too.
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
  // Taking the events also empties the list, so the final comparison sees those of the successful
  // retry alone.
  app_.events().take();

  // Cancelled again: the same folder stays.
  auto again = retry(kept);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(std::get<RecoverableInstallError>(again->value).staging_path, kept);
  EXPECT_TRUE(fs::exists(kept));
  app_.events().take();

  cancel_prompts(false);
  // Compared after the retry to show that it asked the peer for nothing.
  const auto targets_before = peer_.targets.size();
  auto done = retry(kept);
  ASSERT_TRUE(done.ok()) << done.error();
  auto& result = std::get<PullResult>(done->value);
  // Sorted copies are compared, since the order in which formats are installed is not what is
  // being tested.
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
  // Read after the cancelled pull, which ran the prompt itself. The same number at the end shows
  // that no refused path reached the prompt.
  const int runs = app_.admin().runs;
  const std::string uuid_name = "varnoth-0b6f3c2e-6d7a-4c1e-9f3a-2b5c8d9e0f11";
  // Gives a folder the contents of a real staging, so a refusal has to come from its path and not
  // from what is in it.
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
  // The link has a well-formed name, sits in the right folder and leads to a folder that was kept,
  // so only a check of the link itself can turn it down.
  fs::create_directory_symlink(kept, app_.tmp() / "varnoth-1b6f3c2e-6d7a-4c1e-9f3a-2b5c8d9e0f11");
  // Each path breaks one condition: the place, the entry being a real folder, the form of the
  // name, its lower case, having been kept by this process, or being spelled exactly as it was
  // kept. The relative and parent-step spellings both use the kept folder's own name and are
  // refused all the same.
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
  // Refusing a path must not clean it up either: the folders made here and the kept one are still
  // in place.
  EXPECT_TRUE(fs::exists(elsewhere / uuid_name / "staging/VST3/Foo.vst3/Contents/x"));
  EXPECT_TRUE(fs::exists(app_.tmp() / "varnoth-project/staging"));
  EXPECT_TRUE(fs::exists(app_.tmp() / uuid_name / "staging"));
  EXPECT_TRUE(fs::exists(fs::path(kept) / "staging"));
  EXPECT_EQ(app_.admin().runs, runs);
}

// Two outcomes are told apart. A missing extract folder is reported as damage and the kept folder
// stays; an extract folder with nothing to install is reported as empty and the kept folder is
// removed.
TEST_F(RetryTest, ADamagedOrEmptyStagingFolder) {
  const std::string damaged = failed_pull();
  fs::remove_all(fs::path(damaged) / "staging");
  EXPECT_EQ(retry(damaged).error(), "Staging повреждена. Повторите Pull с начала.");
  EXPECT_TRUE(fs::exists(damaged));

  const std::string waves_only = failed_pull();
  fs::remove_all(fs::path(waves_only) / "staging");
  // There is something under staging here, yet no plugin file, so it counts as empty.
  fs::create_directories(fs::path(waves_only) / "staging/Waves/x");
  EXPECT_EQ(retry(waves_only).error(), "Staging не содержит файлов плагина. Повторите Pull с начала.");
  EXPECT_FALSE(fs::exists(waves_only));

  const std::string no_plugins = failed_pull();
  fs::remove_all(fs::path(no_plugins) / "staging");
  // A format folder alone is not enough: a readme is not a bundle of that format.
  test::write_file(fs::path(no_plugins) / "staging/VST3/readme.txt", "r");
  // Read after failed_pull(), whose own prompt would otherwise be counted.
  const int runs = app_.admin().runs;
  EXPECT_EQ(retry(no_plugins).error(), "Staging не содержит файлов плагина. Повторите Pull с начала.");
  EXPECT_EQ(app_.admin().runs, runs);  // no prompt for nothing
  EXPECT_FALSE(fs::exists(no_plugins));
}

// Looks at a link itself, not its target, and keeps only the permission bits: 0100600 becomes
// 0600. If the call fails the zeroed structure gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Under the usual umask the staging folder, its extract folder and its archive are open to
// this user only: another local account can neither list nor copy what was pulled.
TEST_F(RetryTest, TheKeptStagingFolderIsPrivateToTheUser) {
  // With this mask, default creation modes would give 0755 for folders and 0644 for files, so the
  // stricter modes expected below have to be set by the code itself. The mask is put back before
  // the checks because it applies to the whole process.
  const mode_t previous = ::umask(022);
  const fs::path kept = failed_pull();
  ::umask(previous);
  EXPECT_EQ(mode_of(kept), 0700u);
  EXPECT_EQ(mode_of(kept / "staging"), 0700u);
  EXPECT_EQ(mode_of(kept / "source.tar.gz"), 0600u);
}

// Acts on a link itself, so the age of a link can be set without touching its target.
void set_mtime(const fs::path& p, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(CleanupOrphanStaging, RemovesOnlyOldStagingFoldersAndServedArchives) {
  test::TempDir dir;
  const fs::path tmp = dir / "tmp";
  const fs::path target = dir / "target";
  fs::create_directories(target / "inside");
  // The time is passed to the cleaner, so ages are exact and do not depend on the clock.
  const std::time_t now = 2'000'000'000;
  struct Entry {
    std::string name;
    std::function<void(const fs::path&)> make;
    // In seconds before now; a negative age lies in the future. The limit is inclusive: 599 stays
    // and 600 is removed, for folders and archives alike.
    std::time_t age;
    bool stays;
    bool logged;
  };
  // The kind has to fit the name. A plain file with a staging folder's name stays, and so does a
  // folder with a served archive's name, while a link with a staging name is removed as a link.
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
      {"varnoth-aaaaaaaa-0000-4000-8000-00000000001a", link, 9999, false, true},
      {"varnoth-server-5c1e0000-0000-4000-8000-000000000600.tar.gz", file, 600, false, true},
      {"varnoth-server-5c1e0000-0000-4000-8000-000000000599.tar.gz", file, 599, true, false},
      // The user's own entries: only the names the application gives are removed.
      {"varnoth-plugins", folder, 9999, true, false},
      {"varnoth-link", link, 9999, true, false},
      {"varnoth-notes.txt", file, 9999, true, false},
      {"varnoth-server-mine.tar.gz", file, 9999, true, false},
      {"varnoth-aaaaaaaa-0000-4000-8000-00000000000f", file, 9999, true, false},
      {"varnoth-server-5c1e0000-0000-4000-8000-00000000000d.tar.gz", folder, 9999, true, false},
      {"Varnoth-aaaaaaaa-0000-4000-8000-000000000601", folder, 9999, true, false},
  };
  for (const auto& e : entries) {
    e.make(tmp / e.name);
    // Set last, because creating the contents changes the folder's own time. An age of 599 gives
    // 1,999,999,401.
    set_mtime(tmp / e.name, now - e.age);
  }
  testing::internal::CaptureStderr();
  lan::transfer_client::cleanup_orphan_staging(tmp, now);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& e : entries) {
    std::error_code ec;
    // Asks about the entry itself, so that a link which remains is seen as a link and not through
    // its target.
    EXPECT_EQ(fs::symlink_status(tmp / e.name, ec).type() != fs::file_type::not_found, e.stays) << e.name;
    // The line break closes the name; without it the entry called varnoth would be found inside
    // the longer names that begin the same way.
    const std::string line = "[transfer-client] cleaning orphan staging: " + (tmp / e.name).string() + "\n";
    EXPECT_EQ(log.find(line) != std::string::npos, e.logged) << e.name;
  }
  EXPECT_TRUE(fs::exists(target / "inside"));  // a link's target is left alone

  lan::transfer_client::cleanup_orphan_staging(dir / "missing", now);  // nothing to read: nothing happens
}

// Another account's entries are left alone however old and however open they are: not
// removed, not entered, not emptied. Below this user's own folder another account's folder is
// not entered and a link is removed itself. Run as root and as an ordinary user (uid 65534) in
// a temporary folder that everybody may write to, as /tmp.
TEST(CleanupOrphanStaging, TouchesOnlyWhatTheRunningUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give entries to other accounts";
  constexpr uid_t kOther = 4242;
  // Root could delete the other account's entries, so in that round only a check of ownership can
  // keep them. The ordinary user shows the same rule under real permissions.
  for (uid_t runner : {uid_t{0}, uid_t{65534}}) {
    SCOPED_TRACE(runner);
    test::TempDir dir;
    // Lets the ordinary user pass through to the folders inside, which the cleaner has to reach
    // under that user.
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path tmp = dir / "tmp";
    const fs::path outside = dir / "outside";
    test::write_file(outside / "keep", "k");
    fs::create_directories(tmp);
    // World-writable with the sticky bit, which lets only the owner of an entry, the owner of the
    // folder or root remove it.
    fs::permissions(tmp, fs::perms(01777));
    auto give = [](const fs::path& p, uid_t uid, mode_t mode) {
      ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p;
      // chmod follows links, so calling it on one would change the folder outside.
      if (!fs::is_symlink(p)) {
        ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
      }
    };
    const fs::path mine = tmp / "varnoth-aaaaaaaa-0000-4000-8000-000000000001";
    const fs::path theirs = tmp / "varnoth-aaaaaaaa-0000-4000-8000-000000000002";
    const fs::path my_archive = tmp / "varnoth-server-5c1e0000-0000-4000-8000-000000000001.tar.gz";
    const fs::path their_archive = tmp / "varnoth-server-5c1e0000-0000-4000-8000-000000000002.tar.gz";
    const fs::path their_link = tmp / "varnoth-aaaaaaaa-0000-4000-8000-000000000003";
    test::write_file(mine / "staging/VST3/x", "x");
    test::write_file(mine / "open/file", "theirs");
    fs::create_directory_symlink(outside, mine / "link");
    for (const auto& p : {mine, mine / "staging", mine / "staging/VST3", mine / "staging/VST3/x", mine / "link"})
      give(p, runner, 0755);
    // The folder is open to everyone and lies inside the runner's own tree, so neither its mode
    // nor its place may lead the cleaner into it.
    give(mine / "open", kOther, 0777);
    give(mine / "open/file", kOther, 0644);
    test::write_file(theirs / "sub/file", "theirs");
    give(theirs, kOther, 0777);
    give(theirs / "sub", kOther, 0777);
    give(theirs / "sub/file", kOther, 0666);
    test::write_file(my_archive, "a");
    give(my_archive, runner, 0600);
    test::write_file(their_archive, "a");
    give(their_archive, kOther, 0666);
    fs::create_directory_symlink(outside, their_link);
    give(their_link, kOther, 0);
    const std::time_t now = std::time(nullptr);
    // Done after the owners and contents are in place, since adding entries renews a folder's
    // time. An hour is well past the limit of 600 seconds.
    for (const auto& p : {mine, theirs, my_archive, their_archive, their_link}) set_mtime(p, now - 3600);

    testing::internal::CaptureStderr();
    if (runner != 0) {
      // The group is changed while the process is still root, as an ordinary user could not do it.
      // Going back, the user is restored first for the same reason.
      ASSERT_EQ(::setegid(runner), 0);
      ASSERT_EQ(::seteuid(runner), 0);
    }
    lan::transfer_client::cleanup_orphan_staging(tmp, now);
    if (runner != 0) {
      ASSERT_EQ(::seteuid(0), 0);
      ASSERT_EQ(::setegid(0), 0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& p : {mine, my_archive})
      EXPECT_NE(log.find("[transfer-client] cleaning orphan staging: " + p.string() + "\n"), std::string::npos) << p;
    // One line for the folder and one for the archive; entries of the other account are passed
    // over without a word.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_FALSE(fs::exists(mine / "staging"));
    EXPECT_FALSE(fs::is_symlink(mine / "link"));
    // The foreign file survives, and with it the folders above it, although the rest of the
    // runner's tree is gone.
    EXPECT_EQ(test::read_file(mine / "open/file"), "theirs");
    EXPECT_EQ(test::read_file(theirs / "sub/file"), "theirs");
    EXPECT_FALSE(fs::exists(my_archive));
    EXPECT_TRUE(fs::exists(their_archive));
    EXPECT_TRUE(fs::is_symlink(their_link));
    EXPECT_EQ(test::read_file(outside / "keep"), "k");
  }
}

// One folder is open at a time however deep the tree: a tree deeper than the process may
// hold folders open is still removed whole.
TEST(CleanupOrphanStaging, RemovesATreeDeeperThanTheOpenFileLimit) {
  test::TempDir dir;
  const fs::path tmp = dir / "tmp";
  const fs::path top = tmp / "varnoth-aaaaaaaa-0000-4000-8000-000000000001";
  fs::path deep = top;
  // 300 nested folders against a limit of 64 open files, so holding one descriptor per level would
  // run out long before the bottom.
  for (int i = 0; i < 300; ++i) deep /= "d";
  test::write_file(deep / "x", "x");
  // With 2000 passed as the time, the top folder is 1,000 seconds old and so past the limit; the
  // folders below it are not given an age.
  set_mtime(top, 1000);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit low = previous;
  // Only the soft limit is lowered. The hard limit stays as it was, which is what allows the old
  // value to be set again.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  testing::internal::CaptureStderr();
  lan::transfer_client::cleanup_orphan_staging(tmp, 2000);
  // The text is not needed, but the capture has to be closed.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  EXPECT_FALSE(fs::exists(top));
}

}  // namespace
