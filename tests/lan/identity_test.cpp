/*
 * Pulls a plug-in from a local peer into a throwaway root and checks that nothing but the
 * requested identifier's files gets in. Each row of one table sets up what is installed, builds
 * the archive to serve, and gives either the exact error or the paths and formats expected. The
 * loop takes a snapshot of the root after the setup and before the pull. A refused pull must leave
 * that snapshot unchanged, and a successful one may change none of its entries outside the listed
 * paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "inventory/metadata.h"
#include "lan/archive_fixture.h"
#include "lan/pull_fixture.h"

namespace fs = std::filesystem;
using lan::transfer_client::PullResult;

namespace {

// Every path below `root`, relative, with a file's content ("/" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator's constructor throws on a missing folder, so a root that does not exist yet
  // counts as empty.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string()] = it->is_directory() ? "/" : test::read_file(it->path());
  return out;
}

// Without an `id` no property list is written, which leaves the bundle with no identifier of its
// own. `code` is a marker that later tells whose plug.so is on disk.
void bundle(const fs::path& folder, const std::optional<std::string>& id, const std::string& code) {
  if (id) test::write_file(folder / "Contents/Info.plist", test::info_plist(*id));
  test::write_file(folder / "Contents/x86_64-linux/plug.so", code);
}

void staged(test::TarGz& t, const std::string& name, const std::optional<std::string>& id, const std::string& code) {
  if (id) t.file(name + "/Contents/Info.plist", test::info_plist(*id));
  t.file(name + "/Contents/x86_64-linux/plug.so", code);
}

// Both are relative, because joining an absolute path to the root with / would replace the root.
const std::string kVst3 = "usr/local/lib/vst3/";
const std::string kClap = "usr/local/lib/clap/";

// Another vendor's plug-in, installed.
void bars_installed(const fs::path& root) {
  bundle(root / kVst3 / "Bars Audio/BarsDelay.vst3", "com.bars.delay", "bars");
  test::write_file(root / kClap / "BarsDelay.clap", "bars clap");
}

TEST(PullIdentity, InstallsOnlyWhatBelongsToTheRequestedPlugin) {
  REQUIRE_PRIVATE_NETWORK();
  using T = test::TarGz;
  const std::string foo = "com.vendor.foo";
  // Computed by the scanner's own function, so the rows that need it follow the scan's scheme
  // instead of repeating it.
  const std::string synthetic = inventory::scanner::synthetic_bundle_id("Foo");
  struct Case {
    const char* title;
    std::string requested;
    std::function<void(const fs::path&)> installed;
    std::function<void(T&)> archive;
    // Takes the root because one message quotes the full path of an installed bundle. When it is
    // set, the paths and formats below are not looked at.
    std::function<std::string(const fs::path&)> error;  // none: the pull succeeds
    std::vector<std::string> install_paths;             // below the root, sorted
    std::vector<std::string> formats = {"VST3"};        // sorted
  };
  const std::vector<Case> cases = {
      {"another identifier", foo, bars_installed,
       [](T& t) { staged(t, "VST3/Bars Audio/BarsDelay.vst3", "com.bars.delay", "evil"); },
       [](const fs::path&) {
         return "the archive's bundle BarsDelay.vst3 has the bundle identifier com.bars.delay, not com.vendor.foo: "
                "nothing was installed";
       }},
      {"the requested identifier forged onto another installed bundle", foo, bars_installed,
       [&](T& t) {
         // The archive's claim matches the request, so the refusal has to come from the bundle
         // already installed at that path, which says com.bars.delay.
         staged(t, "VST3/Bars Audio/BarsDelay.vst3", foo, "evil");
         t.file("CLAP/BarsDelay.clap", "evil clap");
       },
       [](const fs::path& root) {
         return (root / kVst3 / "Bars Audio/BarsDelay.vst3").string() +
                " is installed with the bundle identifier com.bars.delay, not com.vendor.foo: nothing was installed";
       }},
      {"a second VST3 bundle of another identifier", foo, bars_installed,
       [&](T& t) {
         // A matching bundle does not save the archive: one foreign VST3 bundle refuses the whole
         // pull, and Foo.vst3 stays out as well.
         staged(t, "VST3/Foo.vst3", foo, "new");
         staged(t, "VST3/Other.vst3", "com.other", "other");
       },
       [](const fs::path&) {
         return "the archive's bundle Other.vst3 has the bundle identifier com.other, not com.vendor.foo: nothing was "
                "installed";
       }},
      {"an identifier made from the name, as the scan makes it, that is not the requested one", foo, bars_installed,
       [](T& t) { staged(t, "VST3/Foo.vst3", std::nullopt, "new"); },
       [&](const fs::path&) {
         return "the archive's bundle Foo.vst3 has the bundle identifier " + synthetic +
                ", not com.vendor.foo: nothing was installed";
       }},
      {"no VST3 bundle", foo, bars_installed, [](T& t) { t.file("CLAP/Foo.clap", "new clap"); },
       [](const fs::path&) { return "the archive holds no VST3 bundle of com.vendor.foo: nothing was installed"; }},
      {"stray bundles of other names are left out", foo, bars_installed,
       [&](T& t) {
         // Unlike a foreign VST3 bundle, files in other formats, or loose in the VST3 folder, do
         // not fail the pull. Foo.clap shares its name with the accepted Foo.vst3 and goes in; the
         // others are dropped.
         staged(t, "VST3/Foo.vst3", foo, "new");
         t.file("CLAP/BarsDelay.clap", "evil clap");
         t.file("CLAP/Foo.clap", "new clap");
         t.file("VST/evil.so", "evil vst");
         t.file("VST3/evil.so", "evil vst");
       },
       nullptr, {kClap + "Foo.clap", kVst3 + "Foo.vst3"}, {"CLAP", "VST3"}},
      {"a file of the same name that belongs to no installed bundle of the plug-in stays", foo,
       [](const fs::path& root) { test::write_file(root / kClap / "Foo.clap", "someone's clap"); },
       [&](T& t) {
         // No Foo.vst3 is installed beforehand, so nothing ties the Foo.clap on disk to this
         // plug-in. It keeps its content and VST3 alone is installed.
         staged(t, "VST3/Foo.vst3", foo, "new");
         t.file("CLAP/Foo.clap", "new clap");
       },
       nullptr, {kVst3 + "Foo.vst3"}},
      {"an update of the requested plug-in replaces its bundles", foo,
       [&](const fs::path& root) {
         bars_installed(root);
         // This installed bundle makes the difference from the row before: it carries the
         // requested identifier, so the Foo.clap beside it counts as the plug-in's and is
         // replaced.
         bundle(root / kVst3 / "Foo.vst3", foo, "old");
         test::write_file(root / kClap / "Foo.clap", "old clap");
       },
       [&](T& t) {
         staged(t, "VST3/Foo.vst3", foo, "new");
         t.file("CLAP/Foo.clap", "new clap");
       },
       nullptr, {kClap + "Foo.clap", kVst3 + "Foo.vst3"}, {"CLAP", "VST3"}},
      {"an update of a bundle without a property list", synthetic,
       [](const fs::path& root) { bundle(root / kVst3 / "Foo.vst3", std::nullopt, "old"); },
       [](T& t) { staged(t, "VST3/Foo.vst3", std::nullopt, "new"); }, nullptr, {kVst3 + "Foo.vst3"}},
  };
  test::TestPeer peer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    test::PullApp app;
    app.sign_in();
    c.installed(app.root());
    {
      T tar(app.dir() / "served.tar.gz");
      c.archive(tar);
      tar.finish();
    }
    peer.serve_file(app.dir() / "served.tar.gz");
    // Taken after the row's setup, so that any difference later is the pull's doing.
    const auto before = snapshot(app.root());
    testing::internal::CaptureStderr();
    auto outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", peer.port, c.requested);
    testing::internal::GetCapturedStderr();
    // Checked before the outcome is looked at, since staging must be empty after a refusal as well
    // as after a success.
    EXPECT_TRUE(app.staging_entries().empty());
    if (c.error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.error(app.root()));
      EXPECT_EQ(snapshot(app.root()), before);
      EXPECT_EQ(app.admin().runs, 0);
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    auto paths = std::get<PullResult>(outcome->value).install_paths;
    std::sort(paths.begin(), paths.end());
    auto formats = std::get<PullResult>(outcome->value).installed_formats;
    std::sort(formats.begin(), formats.end());
    EXPECT_EQ(formats, c.formats);
    std::vector<std::string> expected;
    for (const auto& p : c.install_paths) expected.push_back((app.root() / p).string());
    EXPECT_EQ(paths, expected);
    // Whatever was not installed is as it was; what was installed is the archive's.
    auto after = snapshot(app.root());
    // Snapshot paths are relative to the root, so the root's own name cannot trip this search for
    // leftovers.
    for (const auto& [path, content] : after) EXPECT_EQ(path.find("varnoth-"), std::string::npos) << path;
    for (const auto& [path, content] : before) {
      bool replaced = false;
      // An entry counts as replaced if it is the installed path or lies below it. The added "/"
      // keeps Foo.vst3 from also covering a neighbour such as Foo.vst3.old.
      for (const auto& p : c.install_paths) replaced |= path == p || path.rfind(p + "/", 0) == 0;
      if (!replaced) {
        // A path that has vanished reads as empty text through [], which differs from a folder's
        // "/" or from "bars clap".
        EXPECT_EQ(after[path], content) << path;
      }
    }
    for (const auto& p : c.install_paths) {
      const fs::path installed = app.root() / p;
      // A VST3 bundle is a folder and is judged by the plug.so inside; a CLAP is a single file.
      if (fs::is_directory(installed)) EXPECT_EQ(test::read_file(installed / "Contents/x86_64-linux/plug.so"), "new");
      else EXPECT_EQ(test::read_file(installed), "new clap");
    }
  }
}

}  // namespace
