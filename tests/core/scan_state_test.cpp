/*
 * Runs the bundle time lookup and the scan state store against real files. The BundleMtime tests
 * build bundle folders in a temporary directory, stamp them with set_mtime and compare the whole
 * seconds that bundle_mtime returns. The ScanState tests go through a test::StoreApp with a fresh
 * data folder: they write scan_state.json by hand and load it, or save a state and look at the
 * text and the reloaded value. set_entry is checked on top of an earlier save, since it has to
 * carry over what that save stored.
 */
#include "core/scan_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store_app.h"

namespace {

namespace fs = std::filesystem;
namespace ss = core::scan_state;

// Sets the modification time of `path` (the link itself when `of_link`).
void set_mtime(const fs::path& path, time_t seconds, long nanos = 0, bool of_link = false) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  // With flag 0 the call follows a link and stamps its target. A failed ASSERT leaves only this
  // helper; the calling test records the failure and runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, of_link ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

TEST(BundleMtime, TakesTheLatestOfPlistMacOsAndTheBundle) {
  // plist_time and macos_time count only when the matching flag is set. In fraction_dropped,
  // 1'700'000'000 s plus 900'000'000 ns still gives 1'700'000'000; in before_1970_skipped the
  // plist's -5 is passed over and the bundle's own time wins.
  struct Case {
    const char* label;
    bool plist, macos, contents;
    time_t plist_time, macos_time, bundle_time;
    long bundle_nanos;
    std::uint64_t expected;
  } cases[] = {
      {"bundle_newest", true, true, true, 1'700'000'200, 1'700'000'100, 1'700'000'300, 0, 1'700'000'300},
      {"plist_newest", true, true, true, 1'700'000'200, 1'700'000'100, 1'600'000'000, 0, 1'700'000'200},
      {"no_contents", false, false, false, 0, 0, 1'700'000'050, 0, 1'700'000'050},
      {"fraction_dropped", false, false, false, 0, 0, 1'700'000'000, 900'000'000, 1'700'000'000},
      {"before_1970_skipped", true, false, true, -5, 0, 1'600'000'000, 0, 1'600'000'000},
      {"everything_before_1970", false, false, false, 0, 0, -100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const fs::path bundle = dir / "P.vst3";
    fs::create_directories(c.contents ? bundle / "Contents" : bundle);
    if (c.plist) test::write_file(bundle / "Contents" / "Info.plist", "<plist/>");
    if (c.macos) fs::create_directories(bundle / "Contents" / "MacOS");
    // Stamping starts once everything exists, because creating an entry renews its parent folder's
    // modification time and would overwrite a stamp set earlier.
    if (c.plist) set_mtime(bundle / "Contents" / "Info.plist", c.plist_time);
    if (c.macos) set_mtime(bundle / "Contents" / "MacOS", c.macos_time);
    // Later than every other time in the table, so a lookup that counted Contents would return
    // this value and fail.
    if (c.contents) set_mtime(bundle / "Contents", 1'800'000'000);  // not one of the three
    set_mtime(bundle, c.bundle_time, c.bundle_nanos);
    EXPECT_EQ(ss::bundle_mtime(bundle), c.expected);
  }
}

TEST(BundleMtime, FollowsLinksAndGivesZeroForNothing) {
  test::TempDir dir;
  EXPECT_EQ(ss::bundle_mtime(dir / "absent.vst3"), 0u);

  const fs::path real = dir / "real.vst3";
  fs::create_directories(real);
  set_mtime(real, 1'700'000'000);
  fs::create_directory_symlink(real, dir / "link.vst3");
  // The link gets a later time than its target, so reading the link itself, or the later of the
  // two, would give 1'750'000'000.
  set_mtime(dir / "link.vst3", 1'750'000'000, 0, /*of_link=*/true);
  EXPECT_EQ(ss::bundle_mtime(dir / "link.vst3"), 1'700'000'000u);

  fs::create_directory_symlink(dir / "nowhere", dir / "dangling.vst3");
  EXPECT_EQ(ss::bundle_mtime(dir / "dangling.vst3"), 0u);
}

TEST(ScanState, OneBadItemDiscardsTheWholeFile) {
  test::StoreApp s;
  const std::string good = R"({"mtime":1,"plugins":[{"name":"A","type":"fx"}]})";
  test::write_file(s.file("scan_state.json"), R"({"entries":{"/a":)" + good + R"(,"/b":)" + good +
                                                  R"(,"/c":{"mtime":2,"plugins":[{"name":"C"}]}}})");
  EXPECT_TRUE(ss::load(s.app()).entries.empty());
  // The same two entries load once "/c" is gone, which pins the empty result above on its plugin
  // without a type.
  test::write_file(s.file("scan_state.json"), R"({"entries":{"/a":)" + good + R"(,"/b":)" + good + "}}");
  EXPECT_EQ(ss::load(s.app()).entries.size(), 2u);
}

TEST(ScanState, SavesExactlyTheStateGivenInThePrettyForm) {
  test::StoreApp s;
  test::write_file(s.file("scan_state.json"),
                   R"({"entries":{"/old":{"mtime":1,"plugins":[]}},"note":"dropped"})");
  core::ScanState state;
  state.entries["/x.vst3"] = {5, {}};
  state.entries["/y.vst3"] = {6, {core::ScanPluginItem{.name = "Y", .type = "instrument"}}};
  ASSERT_TRUE(ss::save(s.app(), state).ok());
  const std::string text = test::read_file(s.file("scan_state.json"));
  // 40 characters reach exactly to the indent before the first key of "/x.vst3": 2 + 15 + 17 for
  // the three lines and 6 spaces.
  EXPECT_EQ(text.substr(0, 40), "{\n  \"entries\": {\n    \"/x.vst3\": {\n      ");
  EXPECT_NE(text.find("\"plugins\": []"), std::string::npos);
  EXPECT_NE(text.find("\"vendor\": null"), std::string::npos) << "absent values are written as null";
  EXPECT_EQ(text.find("/old"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(ss::load(s.app()), state);
}

TEST(ScanState, SetEntryKeepsTheOtherEntries) {
  test::StoreApp s;
  core::ScanState state;
  state.entries["/a.vst3"] = {1, {}};
  ASSERT_TRUE(ss::save(s.app(), state).ok());
  ASSERT_TRUE(ss::set_entry(s.app(), "/b.vst3", {2, {core::ScanPluginItem{.name = "B", .type = "fx"}}}).ok());
  // An existing path is replaced, not added again: the mtime goes from 1 to 3 and the count stays
  // at 2.
  ASSERT_TRUE(ss::set_entry(s.app(), "/a.vst3", {3, {}}).ok());
  auto loaded = ss::load(s.app());
  ASSERT_EQ(loaded.entries.size(), 2u);
  EXPECT_EQ(loaded.entries["/a.vst3"].mtime, 3u);
  EXPECT_EQ(loaded.entries["/b.vst3"].plugins.at(0).name, "B");
}

TEST(ScanState, KeepsWhomItWasSubmittedForAndOlderFilesKnowNobody) {
  test::StoreApp s;
  // One file in object form without the key, one in array form with the entries alone; both must
  // load with submitted_for unset.
  for (const char* older : {R"({"entries":{"/a":{"mtime":1,"plugins":[]}}})", R"([{"/a":[1,[]]}])"}) {
    test::write_file(s.file("scan_state.json"), older);
    auto loaded = ss::load(s.app());
    EXPECT_EQ(loaded.entries.size(), 1u) << older;
    EXPECT_FALSE(loaded.submitted_for) << older;
  }
  core::ScanState state;
  state.entries["/a.vst3"] = {1, {}};
  state.submitted_for = core::SubmittedFor{"p1", 7};
  ASSERT_TRUE(ss::save(s.app(), state).ok());
  EXPECT_NE(test::read_file(s.file("scan_state.json"))
                .find("\"submitted_for\": {\n    \"profile_id\": \"p1\",\n    \"machine_id\": 7\n  }"),
            std::string::npos);
  ASSERT_TRUE(ss::set_entry(s.app(), "/b.vst3", {2, {}}).ok());
  EXPECT_EQ(ss::load(s.app()).submitted_for, state.submitted_for) << "a registration keeps it";
}

}  // namespace
