#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <map>

#include "lan/archive_fixture.h"
#include "lan/pull_fixture.h"

namespace fs = std::filesystem;
using lan::transfer_client::PullResult;
using lan::transfer_client::RecoverableInstallError;

namespace {

// Every path below `root`, relative, with a file's content ("/" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string()] = it->is_directory() ? "/" : test::read_file(it->path());
  return out;
}

// An update whose copy runs out of room on the destination's volume, on both faces (the macOS
// line run by a stand-in osascript): the installed plug-in stays byte for byte, no temporary
// copy is left, and the kept staging folder installs the update once there is room.
TEST(PullUpdate, AFailedCopyLeavesTheInstalledVersion) {
  REQUIRE_PRIVATE_NETWORK();
  if (!test::private_mounts()) GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  struct Face {
    const char* name;
    const char* vst3;
    const char* clap;
    const char* clap_file;  // a plain file on Linux, inside a bundle on macOS
  } faces[] = {
      {"linux", "usr/local/lib/vst3", "usr/local/lib/clap", "Foo.clap"},
      {"darwin", "Library/Audio/Plug-Ins/VST3", "Library/Audio/Plug-Ins/CLAP", "Foo.clap/Contents/plug"},
  };
  const std::string id = "com.vendor.foo";
  const std::string old_code(600'000, 'o'), new_code(600'000, 'n');
  test::TestPeer peer;
  for (const auto& face : faces) {
    SCOPED_TRACE(face.name);
    test::PullApp app(face.name);
    app.sign_in();
    if (std::string(face.name) == "darwin") app.use_osascript_stand_in();
    const fs::path vst3 = app.root() / face.vst3;
    const fs::path clap = app.root() / face.clap;
    fs::create_directories(vst3);
    ASSERT_EQ(::mount("tmpfs", vst3.c_str(), "tmpfs", 0, "size=1m"), 0);
    test::write_file(vst3 / "Foo.vst3/Contents/Info.plist", test::info_plist(id));
    test::write_file(vst3 / "Foo.vst3/Contents/plug", old_code);
    test::write_file(clap / face.clap_file, "old clap");
    {
      test::TarGz tar(app.dir() / "served.tar.gz");
      tar.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist(id));
      tar.file("VST3/Foo.vst3/Contents/plug", new_code);
      tar.file(std::string("CLAP/") + face.clap_file, "new clap");
      tar.finish();
    }
    peer.serve_file(app.dir() / "served.tar.gz");
    const auto before = snapshot(app.root());

    auto outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", peer.port, id);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message.rfind("Установка не удалась: ", 0), 0u) << failed->message;
    EXPECT_THAT(failed->message, testing::HasSubstr("No space left on device"));
    EXPECT_EQ(snapshot(app.root()), before);
    EXPECT_EQ(app.staging_entries().size(), 1u);

    ASSERT_EQ(::mount("tmpfs", vst3.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
    auto retried = lan::transfer_client::retry_install_from_staging(app.app(), failed->staging_path, id);
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_NE(std::get_if<PullResult>(&retried->value), nullptr);
    auto after = snapshot(app.root());
    EXPECT_EQ(after[fs::relative(vst3 / "Foo.vst3/Contents/plug", app.root()).string()], new_code);
    EXPECT_EQ(after[fs::relative(clap / face.clap_file, app.root()).string()], "new clap");
    for (const auto& [path, content] : after) EXPECT_EQ(path.find("varnoth-"), std::string::npos) << path;
    EXPECT_TRUE(app.staging_entries().empty());
    ::umount(vst3.c_str());
  }
}

// The installed bundle's name and its two hidden neighbours an update leaves while it runs.
std::vector<std::string> bundle_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An update cut off between its two renames (a stand-in mv moves the installed bundle aside,
// then kills the administrator shell) leaves only the hidden new and old copies. After a
// restart, the next installation of the plug-in puts the old one back before anything else,
// so a copy that fails then leaves the old version installed; a later one installs the update.
TEST(PullUpdate, AnUpdateCutBetweenItsRenamesKeepsTheInstalledVersion) {
  REQUIRE_PRIVATE_NETWORK();
  struct Face {
    const char* name;
    const char* vst3;
  } faces[] = {{"linux", "usr/local/lib/vst3"}, {"darwin", "Library/Audio/Plug-Ins/VST3"}};
  const std::string id = "com.vendor.foo";
  test::TestPeer peer;
  for (const auto& face : faces) {
    SCOPED_TRACE(face.name);
    const bool mac = std::string(face.name) == "darwin";
    test::PullApp first(face.name);
    first.sign_in();
    if (mac) first.use_osascript_stand_in();
    const fs::path vst3 = first.root() / face.vst3;
    test::write_file(vst3 / "Foo.vst3/Contents/Info.plist", test::info_plist(id));
    test::write_file(vst3 / "Foo.vst3/Contents/plug", "version 1");
    {
      test::TarGz tar(first.dir() / "served.tar.gz");
      tar.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist(id));
      tar.file("VST3/Foo.vst3/Contents/plug", "version 2");
      tar.finish();
    }
    peer.serve_file(first.dir() / "served.tar.gz");

    const fs::path cut = first.dir() / "cut";
    test::write_script(cut / "mv", R"sh(eval "to=\${$#}"
case "$to" in
  *.varnoth-old) /bin/mv "$@"; kill -KILL $PPID; exit 1;;
esac
exec /bin/mv "$@"
)sh");
    {
      test::PathPrefix stand_ins(cut);
      auto outcome = lan::transfer_client::pull_plugin(first.app(), "127.0.0.1", peer.port, id);
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      ASSERT_NE(std::get_if<RecoverableInstallError>(&outcome->value), nullptr);
    }
    ASSERT_EQ(bundle_names(vst3), (std::vector<std::string>{".Foo.vst3.varnoth-new", ".Foo.vst3.varnoth-old"}));

    test::PullApp restarted(face.name);
    restarted.platform().layout.system_prefix = first.root();
    restarted.sign_in();
    if (mac) restarted.use_osascript_stand_in();
    const fs::path full = restarted.dir() / "full";
    test::write_script(full / "tar", "echo 'tar: 0/plug: Cannot write: No space left on device' >&2\nexit 1\n");
    std::string staging_path;
    {
      test::PathPrefix stand_ins(full);
      auto outcome = lan::transfer_client::pull_plugin(restarted.app(), "127.0.0.1", peer.port, id);
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, "Установка не удалась: tar: 0/plug: Cannot write: No space left on device");
      staging_path = failed->staging_path;
    }
    EXPECT_EQ(bundle_names(vst3), std::vector<std::string>{"Foo.vst3"});
    EXPECT_EQ(test::read_file(vst3 / "Foo.vst3/Contents/plug"), "version 1");

    auto retried = lan::transfer_client::retry_install_from_staging(restarted.app(), staging_path, id);
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_NE(std::get_if<PullResult>(&retried->value), nullptr);
    EXPECT_EQ(bundle_names(vst3), std::vector<std::string>{"Foo.vst3"});
    EXPECT_EQ(test::read_file(vst3 / "Foo.vst3/Contents/plug"), "version 2");
  }
}

// A folder named like the step's own old copy stands beside a plug-in's destination (an
// archive of an earlier version could place one there). A step that fails to swap the
// plug-in in puts back only what it moved aside, so the planted folder never becomes the
// plug-in, and the next pull installs the plug-in's own bundle.
TEST(PullUpdate, AFailedStepPutsBackOnlyWhatItMovedAside) {
  REQUIRE_PRIVATE_NETWORK();
  const std::string id = "a.r9";
  test::TestPeer peer;
  test::PullApp app;
  app.sign_in();
  const fs::path vendor = app.root() / "usr/local/lib/vst3/R";
  test::write_file(vendor / ".r9.vst3.varnoth-old/Contents/Info.plist", test::info_plist("local:0123456789abcdef"));
  {
    test::TarGz tar(app.dir() / "served.tar.gz");
    tar.file("VST3/R/r9.vst3/Contents/Info.plist", test::info_plist(id));
    tar.file("VST3/R/r9.vst3/Contents/plug", "r9's own");
    tar.finish();
  }
  peer.serve_file(app.dir() / "served.tar.gz");
  const fs::path stuck = app.dir() / "stuck";
  test::write_script(stuck / "mv", "case \"$3\" in *.r9.vst3.varnoth-new) exit 1;; esac\nexec /bin/mv \"$@\"\n");
  {
    test::PathPrefix stand_ins(stuck);
    auto outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", peer.port, id);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_NE(std::get_if<RecoverableInstallError>(&outcome->value), nullptr);
  }
  EXPECT_FALSE(fs::exists(vendor / "r9.vst3"));

  auto outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", peer.port, id);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
  ASSERT_EQ(failed, nullptr) << failed->message;
  EXPECT_EQ(test::read_file(vendor / "r9.vst3/Contents/plug"), "r9's own");
  EXPECT_EQ(bundle_names(vendor), std::vector<std::string>{"r9.vst3"});
}

}  // namespace
