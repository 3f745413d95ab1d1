// Removal of plug-in files: what may go, the Trash with a refusing Finder, the search by name
// and identifier, the clean-up of emptied folders, and the Linux face's real Trash.

#include "inventory/deleter.h"

#include <gtest/gtest.h>

#include "inventory/inventory_fixture.h"
#include "platform/linux/faces.h"

namespace {

namespace fs = std::filesystem;
using core::PluginPath;
using inventory::deleter::DeleteResult;

// Flattens a result into "format path" strings in the order the deletions were reported, so one
// vector comparison checks format, path and order together.
std::vector<std::string> deleted_paths(const DeleteResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.deleted) out.push_back(d.format + " " + d.path);
  return out;
}

// Member order matters: `path` is built from `f.root()`, so `f` has to be declared first. Both
// exist before the constructor body runs, and `path` is destroyed before `f`.
class Removal : public testing::Test {
 protected:
  Removal() {
    f.platform.trash = platform::macos::make_trash();
    test::install_osascript(f);
  }
  std::string R(const std::string& rel) const { return (f.root() / rel).string(); }
  void mk(const std::string& rel) { fs::create_directories(f.root() / rel); }
  // A missing log reads as an empty string, so a test can compare the calls even if the Trash was
  // not asked at all.
  std::string calls() { return fs::exists(f.root() / "trash-calls") ? test::read_file(f.root() / "trash-calls") : ""; }

  test::InventoryFixture f;
  test::PathPrefix path{f.root() / "bin"};
};

// Four owners cover the cases. Shared also belongs to com.c, which is not being removed, so it
// stays. Both belongs to com.a and com.b, which both go, so it goes too. The Waves bundle is
// dropped although com.w is its sole owner.
TEST_F(Removal, SelectsOnlyPathsThatMayGo) {
  const core::plugin_paths::PathLists paths = {
      {"com.a", {{"VST3", R("Library/Audio/Plug-Ins/VST3/A.vst3")}, {"Extra", R("Library/Application Support/Shared")},
                 {"Extra", R("Library/Application Support/Both")}}},
      {"com.b", {{"VST3", R("Library/Audio/Plug-Ins/VST3/B.vst3")}, {"Extra", R("Library/Application Support/Both")}}},
      {"com.c", {{"Extra", R("Library/Application Support/Shared")}}},
      {"com.w", {{"Waves", R("Applications/Waves/Plug-Ins V14/W.bundle")}}},
  };
  testing::internal::CaptureStderr();
  auto chosen = inventory::deleter::collect_deletable_paths_bulk(f.platform.layout, {"com.a", "com.b", "com.w"}, paths);
  // The comparison is exact, so it also shows that leaving out W.bundle writes nothing to stderr;
  // the shared path alone is reported.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[delete] " + R("Library/Application Support/Shared") + " shared, keep\n");
  // Order follows the owners asked for. Both keeps its place under com.a and is not repeated after
  // B.vst3, although com.b lists it again.
  EXPECT_EQ(chosen, (std::vector<PluginPath>{{"VST3", R("Library/Audio/Plug-Ins/VST3/A.vst3")},
                                             {"Extra", R("Library/Application Support/Both")},
                                             {"VST3", R("Library/Audio/Plug-Ins/VST3/B.vst3")}}));
  EXPECT_TRUE(inventory::deleter::collect_deletable_paths(f.platform.layout, "com.w", paths).empty());

  // An entry below a permitted folder may go, but the permitted folder itself may not. The dotted
  // path starts inside VST3, yet its four steps up lead through Plug-Ins, Audio and Library to the
  // test root, so it means etc there and is refused. A check on the bare prefix would let it
  // through.
  const std::pair<std::string, bool> allowed[] = {
      {R("Library/Audio/Plug-Ins/VST3/A.vst3"), true},
      {R("home/Library/Audio/Plug-Ins/Components/A.component"), true},
      {R("Library/Application Support/Acme"), true},
      {R("Users/Shared/Acme/x"), true},
      {R("Library/Audio/Plug-Ins/VST3"), false},
      {R("Library/Application Support"), false},
      {R("Library/Audio/Plug-Ins/VST3/../../../../etc"), false},
      {R("home/Documents/a.txt"), false},
      {"/etc/passwd", false},
      {"relative/A.vst3", false},
  };
  for (const auto& [p, ok] : allowed) EXPECT_EQ(inventory::deleter::removal_allowed(f.platform.layout, p), ok) << p;
}

TEST_F(Removal, KnownPathsVanishedRefusedAndOutside) {
  mk("Library/Audio/Plug-Ins/VST3/A.vst3");
  mk("Library/Audio/Plug-Ins/Components/A.component");
  mk("Library/Audio/Plug-Ins/CLAP/A.clap");
  mk("home/Documents");
  test::write_file(f.root() / "home/Documents/keep.txt", "mine");
  // The refusal names just the component, yet it makes the whole first batch fail. That forces the
  // retry path by path, which still gets the other two moved.
  test::write_file(f.root() / "refuse", R("Library/Audio/Plug-Ins/Components/A.component") + "\n");
  testing::internal::CaptureStderr();
  auto result = inventory::deleter::trash_known_paths(
      f.app, {{"VST3", R("Library/Audio/Plug-Ins/VST3/A.vst3")},
              {"VST", R("Library/Audio/Plug-Ins/VST/Gone.vst")},
              {"Components", R("Library/Audio/Plug-Ins/Components/A.component")},
              {"CLAP", R("Library/Audio/Plug-Ins/CLAP/A.clap")},
              {"Extra", R("home/Documents/keep.txt")}});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(deleted_paths(result), (std::vector<std::string>{"VST3 " + R("Library/Audio/Plug-Ins/VST3/A.vst3"),
                                                             "CLAP " + R("Library/Audio/Plug-Ins/CLAP/A.clap")}));
  // This has to be an ASSERT: the next lines index both errors, and carrying on with fewer would
  // read past the end of the vector.
  ASSERT_EQ(result.errors.size(), 2u);
  // keep.txt is last in the request but first among the errors, because it is turned down before
  // the Trash is asked; the component's error comes from the later retry.
  EXPECT_EQ(result.errors[0].path, R("home/Documents/keep.txt"));
  EXPECT_EQ(result.errors[1].path, R("Library/Audio/Plug-Ins/Components/A.component"));
  EXPECT_NE(result.errors[1].reason.find("cannot move"), std::string::npos) << result.errors[1].reason;
  EXPECT_TRUE(fs::exists(f.root() / "home/Documents/keep.txt"));
  EXPECT_TRUE(fs::exists(f.root() / "Library/Audio/Plug-Ins/Components/A.component"));
  // Of the five paths, the vanished one and the outside one are filtered out first, which leaves a
  // batch of 3. After it fails come three calls with 1 path each.
  EXPECT_EQ(calls(), "3\n1\n1\n1\n");  // the list, then each path alone
  // A path that has vanished counts neither as deleted nor as an error; the log line is its sole
  // trace.
  EXPECT_NE(log.find("[delete] skipping (no longer on disk): " + R("Library/Audio/Plug-Ins/VST/Gone.vst")),
            std::string::npos);
  EXPECT_NE(log.find("[delete] batch FAILED: "), std::string::npos);

  // Nothing left on disk: the Trash is not asked.
  auto none = inventory::deleter::trash_known_paths(f.app, {{"VST3", R("Library/Audio/Plug-Ins/VST3/A.vst3")}});
  // A.vst3 was moved by the first request, so it now takes the vanished branch, and the call log
  // stays as it was.
  EXPECT_TRUE(none.deleted.empty() && none.errors.empty());
  EXPECT_EQ(calls(), "3\n1\n1\n1\n");
}

// The name is compared without regard to case, so synth and SYNTH both match Synth. The extension
// is not: Synth.VST3 stays where it is.
TEST_F(Removal, SearchByNameAndIdentifier) {
  mk("Library/Audio/Plug-Ins/VST3/Acme/synth.vst3");
  mk("Library/Audio/Plug-Ins/VST3/Synth.VST3");
  mk("Library/Audio/Plug-Ins/Components/SYNTH.component");
  mk("home/Library/Audio/Plug-Ins/Components/Synth.component");
  // Renamed does not match the name searched for, so this bundle can be found only through the
  // identifier in its Info.plist.
  test::write_plist(f.root() / "Library/Audio/Plug-Ins/VST3/Renamed.vst3/Contents/Info.plist",
                    {{"CFBundleIdentifier", "com.acme.synth"}});
  mk("Library/Audio/Plug-Ins/VST3/a/b/c/d/e/Synth.vst3");  // six levels down
  auto found = inventory::deleter::trash_plugin_files(f.app, "Synth", std::string("com.acme.synth"));
  // Results from the system folders come before those from the home folder, and within the system
  // folders Components comes before VST3.
  EXPECT_EQ(deleted_paths(found),
            (std::vector<std::string>{"Components " + R("Library/Audio/Plug-Ins/Components/SYNTH.component"),
                                      "VST3 " + R("Library/Audio/Plug-Ins/VST3/Acme/synth.vst3"),
                                      "VST3 " + R("Library/Audio/Plug-Ins/VST3/Renamed.vst3"),
                                      "Components " + R("home/Library/Audio/Plug-Ins/Components/Synth.component")}));
  EXPECT_TRUE(fs::exists(f.root() / "Library/Audio/Plug-Ins/VST3/Synth.VST3"));
  // A bundle two levels down, in Acme, is found while this one at level six is not, so the search
  // depth is bounded somewhere between.
  EXPECT_TRUE(fs::exists(f.root() / "Library/Audio/Plug-Ins/VST3/a/b/c/d/e/Synth.vst3"));

  // The plist holds exactly the identifier searched for, and still nothing is deleted: an
  // identifier starting with "local:" is not used for matching bundles.
  test::write_plist(f.root() / "Library/Audio/Plug-Ins/VST3/Again.vst3/Contents/Info.plist",
                    {{"CFBundleIdentifier", "local:abc"}});
  EXPECT_TRUE(inventory::deleter::trash_plugin_files(f.app, "Nothing", std::string("local:abc")).deleted.empty());
}

// The arguments are paths of plug-ins already gone, and the folders examined are their direct
// parents. Deep stays although moving Sub leaves it empty, so the clean-up does not climb further.
TEST_F(Removal, CleanUpStopsAtProtectedFolders) {
  mk("Library/Audio/Plug-Ins/VST3/Vendor");
  mk("Library/Audio/Plug-Ins/VST3/Deep/Sub");
  mk("Library/Audio/Plug-Ins/VST3/Kept");
  // Even an empty .DS_Store counts as content, so Kept is not treated as an empty folder.
  test::write_file(f.root() / "Library/Audio/Plug-Ins/VST3/Kept/.DS_Store", "");
  mk("home/Library/Audio/Plug-Ins/VST3");
  auto moved = inventory::deleter::cleanup_empty_parents(
      f.app, {R("Library/Audio/Plug-Ins/VST3/Vendor/Synth.vst3"), R("Library/Audio/Plug-Ins/VST3/Deep/Sub/Synth.vst3"),
              R("Library/Audio/Plug-Ins/VST3/Kept/Synth.vst3"), R("home/Library/Audio/Plug-Ins/VST3/Synth.vst3")});
  // The order in which folders are moved is not part of what is checked, hence the sort before
  // comparing.
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{R("Library/Audio/Plug-Ins/VST3/Deep/Sub"),
                                             R("Library/Audio/Plug-Ins/VST3/Vendor"),
                                             R("home/Library/Audio/Plug-Ins/VST3")}));
  EXPECT_TRUE(fs::exists(f.root() / "Library/Audio/Plug-Ins/VST3/Deep"));
  EXPECT_TRUE(fs::exists(f.root() / "Library/Audio/Plug-Ins/VST3/Kept"));
  EXPECT_TRUE(fs::exists(f.root() / "Library/Audio/Plug-Ins/VST3"));
}

TEST(RemovalOnLinux, FilesAndFoldersGoToTheFreedesktopTrash) {
  test::InventoryFixture f(true);
  // Points the Freedesktop Trash at the test root before it is made; otherwise the files would
  // land in the data folder of whoever runs the test.
  test::ScopedEnv data("XDG_DATA_HOME", (f.root() / "data").string());
  f.platform.trash = platform::linux_os::make_trash();
  const fs::path r = f.root();
  fs::create_directories(r / "home/.vst3/Vendor/Synth.vst3/Contents");
  fs::create_directories(r / "home/.clap");
  test::write_file(r / "home/.clap/Synth.clap", "clap");
  fs::create_directories(r / "usr/lib/vst");
  test::write_file(r / "usr/lib/vst/synth.so", "so");
  // Without an identifier the name alone decides. It finds a single file, a bundle folder and a
  // lower-case synth.so, each under its own format.
  auto found = inventory::deleter::trash_plugin_files(f.app, "Synth", std::nullopt);
  EXPECT_EQ(deleted_paths(found), (std::vector<std::string>{"CLAP " + (r / "home/.clap/Synth.clap").string(),
                                                            "VST3 " + (r / "home/.vst3/Vendor/Synth.vst3").string(),
                                                            "VST " + (r / "usr/lib/vst/synth.so").string()}));
  // The Trash keeps just the last path component, so Vendor does not appear under files. Each
  // entry is paired with an info record of the same name plus .trashinfo.
  EXPECT_TRUE(fs::exists(r / "data/Trash/files/Synth.vst3"));
  EXPECT_TRUE(fs::exists(r / "data/Trash/files/Synth.clap"));
  EXPECT_TRUE(fs::exists(r / "data/Trash/info/Synth.vst3.trashinfo"));
  // Both parents became empty through the search above, so this step depends on it. Vendor goes,
  // while usr/lib/vst stays because it is a plug-in folder itself.
  auto cleaned = inventory::deleter::cleanup_empty_parents(f.app, {(r / "home/.vst3/Vendor/Synth.vst3").string(),
                                                                   (r / "usr/lib/vst/synth.so").string()});
  EXPECT_EQ(cleaned, (std::vector<std::string>{(r / "home/.vst3/Vendor").string()}));
  EXPECT_TRUE(fs::exists(r / "usr/lib/vst"));
  auto refused = inventory::deleter::trash_known_paths(f.app, {{"VST3", (r / "home/.vst3/Missing.vst3").string()}});
  EXPECT_TRUE(refused.deleted.empty() && refused.errors.empty());
}

}  // namespace
