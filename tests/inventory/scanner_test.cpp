// The scan engine over fixture trees: discovery, reuse, events, skipped items, the identifiers
// found gone, cancellation, and the Waves and installer-extras passes it runs.

#include "inventory/scanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "inventory/formats.h"
#include "inventory/inventory_fixture.h"

namespace {

namespace fs = std::filesystem;
using inventory::scanner::ScanResult;
using test::BundleBuilder;
using test::PlistForm;
using test::progress;

// Turns items into "identifier/type" strings, such as "com.acme.alpha/fx", with "-" for an item
// without an identifier. Sorting makes comparisons independent of scan order, while duplicates
// stay, so an item reported twice still fails an equality check.
std::vector<std::string> ids_of(const std::vector<core::ScanPluginItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.bundle_identifier.value_or("-") + "/" + item.type);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Keeps the order in which the scan recorded the items. Tests expecting more than one skipped
// bundle pass the result through sorted() first.
std::vector<std::string> skipped_of(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.skipped) out.push_back(s.name + ": " + s.reason);
  return out;
}

// Feeds one scan's resulting entries into the next as its starting state, which is how the tests
// below chain two scans over the same tree.
core::ScanState state_of(const ScanResult& r) { return core::ScanState{r.new_state}; }

// Runs the engine with no pause. Without a cancel pointer it uses a flag that nothing sets, and
// without paths the scan starts knowing no plugin paths.
ScanResult scan(test::InventoryFixture& f, const core::ScanState& state, const core::PluginPaths& paths = {},
                const std::atomic<bool>* cancel = nullptr) {
  static const std::atomic<bool> never{false};
  return inventory::scanner::run_scan(f.app, state, paths, cancel ? *cancel : never,
                                      {.pause = std::chrono::milliseconds(0)});
}

// The tree every engine test starts from.
void build_tree(test::InventoryFixture& f) {
  // The modification times are fixed at 1000 so that the change tests have a known baseline: a
  // later 2000, 999 or 10 differs from it however fast the test runs.
  BundleBuilder(f.vst3("Alpha.vst3"))
      .plist({{"CFBundleIdentifier", "com.acme.alpha"}})
      .moduleinfo(test::moduleinfo_with("Alpha", "\"Fx|EQ\""))
      .times(1000);
  // Covers three things at once: a bundle one folder down, a binary property list, and a manifest
  // whose is_synth makes the expected type "instrument" rather than "fx".
  BundleBuilder(f.vst3("Vendor/Beta.vst3"))
      .plist({{"CFBundleIdentifier", "com.acme.beta"}}, PlistForm::Binary)
      .manifest(R"({"plugin_bundle_name":"Beta","is_synth":true})")
      .times(1000);
  BundleBuilder(f.vst3("Bar.vst3"))
      .plist({{"CFBundleName", "Bar"}, {"CFBundleIdentifier", "com.acme.bar"}})
      .times(1000);
  // A bundle inside another bundle's Contents counts as a bundle of its own. It has no identifier,
  // so the tests expect a synthetic one made from "Foo".
  BundleBuilder(f.vst3("Bar.vst3/Contents/Foo.vst3")).plist({{"CFBundleName", "Foo"}}).times(1000);
  // The byte 0xFF is not valid UTF-8, so this name has no plain text form. The item takes its name
  // from the property list instead, and the state key holds a replacement character.
  BundleBuilder(f.vst3("\xff.vst3")).plist({{"CFBundleName", "Weird"}}).times(1000);
  // The metadata can be read but describes no audio class, so the bundle is reported as skipped
  // and still gets a state entry, with an empty plugin list. That entry is what lets the next scan
  // reuse it.
  BundleBuilder(f.vst3("Quiet.vst3"))
      .moduleinfo(R"({"Classes":[{"Category":"Component Controller Class"}]})")
      .times(1000);
  // With no metadata at all there is nothing to remember, so this bundle gets no state entry and
  // is read again by each scan in these tests.
  BundleBuilder(f.vst3("Empty.vst3")).times(1000);
  test::write_file(f.vst3("Plain.vst3"), "a file, not a bundle");
  // A link back to the folder being walked. The walk has to end despite it, and the first scan's
  // log is expected to count one walk error alongside the seven bundles found there.
  fs::create_symlink(f.vst3(""), f.vst3("Vendor/loop"));
  BundleBuilder(f.user_vst3("User.vst3")).plist({{"CFBundleIdentifier", "com.acme.user"}}).times(1000);
  fs::create_directories(f.root() / "elsewhere");
  BundleBuilder(f.root() / "elsewhere/Linked.vst3").plist({{"CFBundleIdentifier", "com.acme.linked"}}).times(1000);
  // The bundle lives outside the scanned folders and is reached through this link. It is keyed by
  // where the link stands, and removing the link makes it disappear from the scan while the real
  // folder remains.
  fs::create_symlink(f.root() / "elsewhere/Linked.vst3", f.user_vst3("Linked.vst3"));
  // The Waves item comes from its own pass, not the VST3 walk, so it adds to the items but not to
  // the bundle totals. Its trailing ".14.0" is dropped, giving com.WavesAudio.Wave.
  test::write_plist(f.root() / "Applications/Waves/Plug-Ins V14/Wave.bundle/Contents/Info.plist",
                    {{"CFBundleSignature", "ksWV"}, {"CFBundleIdentifier", "com.WavesAudio.Wave.14.0"},
                     {"CFBundleName", "Wave 14.0"}});
}

// Builds the whole tree anew for each test. The member f is constructed before the constructor
// body runs, so build_tree gets a ready fixture although f is declared last.
class ScanEngine : public testing::Test {
 protected:
  ScanEngine() { build_tree(f); }

  // The discovered bundles in the walk's own order.
  std::vector<fs::path> discovered() {
    // The walk logs to stderr, which is swallowed here. GoogleTest allows one stderr capture at a
    // time, so call this before a test starts its own capture, not inside it.
    testing::internal::CaptureStderr();
    auto a = inventory::scanner::find_vst3_bundles(f.vst3(""));
    auto b = inventory::scanner::find_vst3_bundles(f.user_vst3(""));
    testing::internal::GetCapturedStderr();
    // System bundles come first and the user's follow, the same order in which the scan reports
    // progress. The expected events are built from this list, so swapping the two would break
    // them.
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  test::InventoryFixture f;
};

// Runs the engine twice over an untouched tree. The first scan has to read everything; the second
// starts from the first one's entries, paths and checked packages and should have almost nothing
// to do.
TEST_F(ScanEngine, FirstScanThenUnchangedScan) {
  const auto bundles = discovered();
  ASSERT_EQ(bundles.size(), 9u);  // Alpha, Beta, Bar, Foo inside Bar, the odd name, Quiet, Empty, User, Linked

  testing::internal::CaptureStderr();
  ScanResult first = scan(f, {});
  const std::string log = testing::internal::GetCapturedStderr();

  std::vector<std::string> expected_events;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    // A file name that yields no text is shown as "?" in the progress event, and the count starts
    // at 1, so the first bundle reads as 1 of 9.
    auto stem = inventory::file_stem_text(bundles[i]);
    expected_events.push_back(progress(i + 1, 9, stem ? *stem : "?", "scanning"));
  }
  expected_events.push_back(progress(9, 9, "Scanning Waves plugins\u2026", "scanning"));
  expected_events.push_back(progress(9, 9, "Done", "done"));
  // Every bundle with an identified item is probed for installer extras, in discovery order.
  std::vector<fs::path> probed;
  // Quiet and Empty produced no item, and a name without a text stem is passed over as well, so
  // the probes have their own total, smaller than the nine bundles.
  for (const auto& b : bundles)
    if (b.filename() != "Quiet.vst3" && b.filename() != "Empty.vst3" && inventory::file_stem_text(b)) probed.push_back(b);
  for (std::size_t k = 0; k < probed.size(); ++k) {
    auto stem = inventory::file_stem_text(probed[k]);
    expected_events.push_back(
        progress(k + 1, probed.size(), "Indexing " + (stem ? *stem : "?") + " installer data\u2026", "refreshing"));
  }
  // Compares the full sequence, so an extra, missing or reordered event fails. Taking the payloads
  // also empties the sink, which is why the check after the second scan sees just that scan's
  // events.
  EXPECT_EQ(f.sink.take_payloads(), expected_events);

  EXPECT_EQ(first.total, 9u);
  EXPECT_EQ(first.from_cache, 0u);
  EXPECT_EQ(first.extracted, 9u);
  EXPECT_FALSE(first.cancelled);
  // Computed with the engine's own function, so the test pins which text the identifier is made
  // from, not the form it takes.
  const std::string weird_id = inventory::scanner::synthetic_bundle_id("Weird");
  const std::string foo_id = inventory::scanner::synthetic_bundle_id("Foo");
  const std::vector<std::string> read_now = sorted(
      {"com.acme.alpha/fx", "com.acme.beta/instrument", "com.acme.bar/fx", foo_id + "/fx", weird_id + "/fx",
       "com.acme.user/fx", "com.acme.linked/fx", "com.WavesAudio.Wave/fx"});
  // On a first scan everything is new, so the changed items and the complete set are the same
  // eight: seven from VST3 bundles and one from Waves.
  EXPECT_EQ(ids_of(first.changed), read_now);
  EXPECT_EQ(ids_of(all_items(first)), read_now);
  EXPECT_EQ(sorted(skipped_of(first)),
            sorted({"Quiet: no subcategories", "Empty: no moduleinfo / manifest / Info.plist"}));
  // Each skipped bundle counts as an error, yet both still count as extracted: nine were read, two
  // of them without giving an item.
  EXPECT_EQ(first.errors, 2u);
  EXPECT_TRUE(first.removed.empty());
  EXPECT_EQ(first.new_state.size(), 8u);  // the empty bundle has no entry, the quiet one an entry without items
  EXPECT_TRUE(first.new_state.at(f.vst3("Quiet.vst3").string()).plugins.empty());
  EXPECT_EQ(first.new_state.count(f.vst3("Empty.vst3").string()), 0u);
  // The key spells the invalid byte as U+FFFD, three bytes in UTF-8. Looking it up by the raw file
  // name would miss the entry.
  EXPECT_EQ(first.new_state.at(f.vst3("\xEF\xBF\xBD.vst3").string()).plugins.at(0).name, "Weird");
  EXPECT_EQ(first.new_state.at(f.vst3("Alpha.vst3").string()).mtime, 1000u);
  EXPECT_EQ(first.new_paths.at("com.WavesAudio.Wave"),
            (std::vector<core::PluginPath>{{"Waves", (f.root() / "Applications/Waves/Plug-Ins V14/Wave.bundle").string()}}));
  EXPECT_EQ(first.new_paths.at("com.acme.alpha"),
            (std::vector<core::PluginPath>{{"VST3", f.vst3("Alpha.vst3").string()}}));
  EXPECT_EQ(first.machine_name, "Studio");

  EXPECT_NE(log.find("[scan] walk error in " + (f.root() / "Library/Audio/Plug-Ins/VST3").string() + ": "),
            std::string::npos)
      << log;
  // Seven is the system folder alone: Alpha, Beta, Bar, Foo, the odd name, Quiet and Empty. The
  // user's two bring the total to nine, and Plain.vst3 is absent because it is a file.
  EXPECT_NE(log.find("found 7 bundles (1 walk errors)"), std::string::npos) << log;
  EXPECT_NE(log.find("[scan] 9 bundles total, 0 unchanged (from cache), 9 need extraction"), std::string::npos);
  EXPECT_NE(log.find("[scan] moduleinfotool: <NOT FOUND>"), std::string::npos);
  EXPECT_NE(log.find("[scan] Weird \u2192 no CFBundleIdentifier, synthetic id from filename 'Weird': " + weird_id),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[waves] scan complete: 1 bundles seen, 1 valid plugins, 0 skipped"), std::string::npos);

  // Nothing changed: every bundle reused but the one without metadata, read again.
  ScanResult second = scan(f, state_of(first), core::PluginPaths{first.new_paths, first.new_pkg_checked});
  // Progress counts the bundles to be read, not those found, so the total is 1 here. No
  // "refreshing" event follows, because the packages checked by the first scan were passed in.
  EXPECT_EQ(f.sink.take_payloads(),
            (std::vector<std::string>{progress(1, 1, "Empty", "scanning"),
                                      progress(1, 1, "Scanning Waves plugins\u2026", "scanning"),
                                      progress(1, 1, "Done", "done")}));
  // Eight entries were stored, so eight bundles are reused. That includes Quiet, whose entry holds
  // no items, and leaves Empty as the single one extracted.
  EXPECT_EQ(second.from_cache, 8u);
  EXPECT_EQ(second.extracted, 1u);
  // Waves items are not part of the reusable state, so the Waves item is reported as changed even
  // when nothing on disk moved. The change tests add it to their expectations for the same reason.
  EXPECT_EQ(ids_of(second.changed), (std::vector<std::string>{"com.WavesAudio.Wave/fx"}));
  EXPECT_EQ(ids_of(all_items(second)), read_now);
  // A reused bundle is not reported as skipped again, so Quiet drops out of this list while Empty,
  // being read anew, returns.
  EXPECT_EQ(skipped_of(second), (std::vector<std::string>{"Empty: no moduleinfo / manifest / Info.plist"}));
  EXPECT_EQ(second.new_state, first.new_state);
  EXPECT_EQ(second.new_paths, first.new_paths);
  EXPECT_TRUE(second.new_pkg_checked.empty());
}

// Each case gets a fresh tree, one scan, one change on disk or in the layout, and a second scan.
// The table states which identifiers should be reported as changed or removed.
TEST(ScanEngineChanges, BetweenTwoScans) {
  using F = test::InventoryFixture;
  struct Case {
    const char* what;
    std::function<void(F&)> change;
    std::vector<std::string> changed;  // besides the Waves item
    std::vector<std::string> removed;
    std::function<void(F&, const ScanResult&)> check;
  };
  const std::vector<Case> cases = {
      {"touched property list is read again with its new time",
       [](F& f) {
         test::write_plist(f.vst3("Alpha.vst3/Contents/Info.plist"),
                           {{"CFBundleIdentifier", "com.acme.alpha"}, {"CFBundleShortVersionString", "2.0"}});
         // Writing the file stamps it with the current time, so a fixed time is set afterwards.
         // The bundle's recorded time follows its newest part: 2000 here, while the rest stays at
         // 1000.
         test::set_mtime(f.vst3("Alpha.vst3/Contents/Info.plist"), 2000);
       },
       {"com.acme.alpha/fx"}, {},
       [](F& f, const ScanResult& r) {
         EXPECT_EQ(r.new_state.at(f.vst3("Alpha.vst3").string()).mtime, 2000u);
         EXPECT_EQ(r.new_state.at(f.vst3("Alpha.vst3").string()).plugins.at(0).version, "2.0");
       }},
      {"an older copy whose times went back is read again with its own version and time",
       [](F& f) {
         // All times drop from 1000 to 10, as when a backup is restored. A "newer than" test would
         // reuse the old entry, so reuse has to depend on the time being equal.
         BundleBuilder(f.vst3("Bar.vst3"))
             .plist({{"CFBundleName", "Bar"}, {"CFBundleIdentifier", "com.acme.bar"}, {"CFBundleShortVersionString", "1.0"}})
             .times(10);
       },
       {"com.acme.bar/fx"}, {},
       [](F& f, const ScanResult& r) {
         EXPECT_EQ(r.new_state.at(f.vst3("Bar.vst3").string()).mtime, 10u);
         EXPECT_EQ(r.new_state.at(f.vst3("Bar.vst3").string()).plugins.at(0).version, "1.0");
       }},
      {"times alone going back read the bundle again",
       [](F& f) { BundleBuilder(f.vst3("Bar.vst3")).times(999); }, {"com.acme.bar/fx"}, {},
       [](F& f, const ScanResult& r) { EXPECT_EQ(r.new_state.at(f.vst3("Bar.vst3").string()).mtime, 999u); }},
      {"a deleted bundle's identifier is removed once",
       [](F& f) { fs::remove_all(f.vst3("Vendor/Beta.vst3")); }, {}, {"com.acme.beta"},
       [](F&, const ScanResult& r) { EXPECT_EQ(r.total, 8u); }},
      {"a moved bundle is read at its new place and its identifier is not removed",
       [](F& f) { fs::rename(f.user_vst3("User.vst3"), f.vst3("User.vst3")); }, {"com.acme.user/fx"}, {},
       [](F& f, const ScanResult& r) { EXPECT_EQ(r.new_state.count(f.user_vst3("User.vst3").string()), 0u); }},
      {"a second copy deleted leaves the identifier carried by the other",
       [](F& f) {
         // The copy carries the same identifier as the linked bundle. One carrier goes and one
         // arrives, so the identifier is changed but not removed: removal is judged across all
         // bundles, not per path.
         BundleBuilder(f.vst3("Copy.vst3")).plist({{"CFBundleIdentifier", "com.acme.linked"}});
         // Removes the link itself, not the bundle it points to.
         fs::remove(f.user_vst3("Linked.vst3"));
       },
       {"com.acme.linked/fx"}, {}, nullptr},
      {"without a home folder the user's bundles are gone",
       [](F& f) { f.platform.layout.home.reset(); }, {}, {"com.acme.linked", "com.acme.user"},
       [](F&, const ScanResult& r) { EXPECT_EQ(r.total, 7u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    F f;
    build_tree(f);
    const ScanResult first = scan(f, {});
    c.change(f);
    f.sink.take_payloads();
    const ScanResult second = scan(f, state_of(first));
    std::vector<std::string> changed = c.changed;
    changed.push_back("com.WavesAudio.Wave/fx");
    EXPECT_EQ(ids_of(second.changed), sorted(changed));
    // Only the actual list is sorted, so a case with several removed identifiers must write them
    // in sorted order in the table.
    EXPECT_EQ(sorted(second.removed), c.removed);
    // Each entry the scan started from was either reused, moved over as it was, or handed
    // back unchanged as not reused.
    for (const auto& [key, entry] : first.new_state) {
      SCOPED_TRACE(key);
      if (second.not_reused.count(key) != 0) {
        EXPECT_EQ(second.not_reused.at(key), entry);
      } else {
        EXPECT_EQ(second.new_state.at(key), entry);
        // A reused entry must not also be listed as read by this scan; the two outcomes exclude
        // each other for a key.
        EXPECT_EQ(second.read_now.count(key), 0u);
      }
    }
    // Accounts for every old entry exactly once. With Beta deleted, seven of the eight are reused
    // and one is handed back, 7 + 1 = 8.
    EXPECT_EQ(second.from_cache + second.not_reused.size(), first.new_state.size());
    // Cases without extra expectations pass nullptr, so the function is tested before it is
    // called.
    if (c.check) c.check(f, second);
  }
}

// A Linux bundle has no property list and no MacOS folder: its time also takes every file the
// readers may take metadata from, so a change to any of them is read by the next scan.
TEST(ScanEngineChanges, LinuxBundlesAreReadAgainWhenAnyMetadataFileChanges) {
  using F = test::InventoryFixture;
  const auto bundle = [](F& f) { return f.root() / "usr/lib/vst3/Synth.vst3"; };
  // Builds module information for one audio class whose version is the given text. The version
  // read back then tells which file, and which content of it, the scan used.
  const auto version = [](const std::string& v) {
    return R"({"Classes":[{"Category":"Audio Module Class","Name":"Synth","Version":")" + v +
           R"(","Sub Categories":"Fx"}]})";
  };
  struct Case {
    const char* what;
    std::function<void(F&)> change;
    std::optional<std::string> read_version;  // none: reused, not read
  };
  const std::vector<Case> cases = {
      {"Contents/moduleinfo.json rewritten in place",
       [&](F& f) {
         test::write_file(bundle(f) / "Contents/moduleinfo.json", version("3.0"));
         // Overwriting a file in place leaves its folder's time alone, so the file's own time is
         // the clue here.
         test::set_mtime(bundle(f) / "Contents/moduleinfo.json", 2000);
       },
       "3.0"},
      {"Contents/moduleinfo.json replaced by a rename, keeping its old time",
       [&](F& f) {
         test::write_file(bundle(f) / "Contents/new.json", version("3.1"));
         test::set_mtime(bundle(f) / "Contents/new.json", 1000);
         // The new file carries the old time of 1000, so comparing that file's time would show
         // nothing. Renaming does update the Contents folder's modification time, which is what
         // gives the change away.
         fs::rename(bundle(f) / "Contents/new.json", bundle(f) / "Contents/moduleinfo.json");
       },
       "3.1"},
      {"Contents/Resources/moduleinfo.json added, which comes first",
       [&](F& f) {
         test::write_file(bundle(f) / "Contents/Resources/moduleinfo.json", version("4.0"));
         test::set_mtime(bundle(f) / "Contents/Resources/moduleinfo.json", 2000);
         // Adding the file also touched the folder, so the folder's time is put back to 1000. The
         // new file's own time of 2000 is then left to reveal the change.
         test::set_mtime(bundle(f) / "Contents/Resources", 1000);
       },
       "4.0"},
      {"the module rebuilt in place",
       [&](F& f) {
         test::write_file(bundle(f) / "Contents/x86_64-linux/Synth.so", "elf 2");
         // The module information is untouched, so the version stays 2.1; what matters is that the
         // bundle is read again rather than reused.
         test::set_mtime(bundle(f) / "Contents/x86_64-linux/Synth.so", 2000);
       },
       "2.1"},
      {"a preset rewritten in place", [&](F& f) {
         test::write_file(bundle(f) / "Contents/Resources/presets/a.txt", "new");
         // Presets supply no metadata. A newer time on one must not cost a new read, so this case
         // expects reuse.
         test::set_mtime(bundle(f) / "Contents/Resources/presets/a.txt", 2000);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    F f(/*linux_face=*/true);
    test::write_file(bundle(f) / "Contents/moduleinfo.json", version("2.1"));
    test::write_file(bundle(f) / "Contents/x86_64-linux/Synth.so", "elf");
    test::write_file(bundle(f) / "Contents/Resources/presets/a.txt", "preset");
    for (const auto& entry : fs::recursive_directory_iterator(bundle(f))) test::set_mtime(entry.path(), 1000);
    // The recursive iterator visits what is inside the bundle but not the bundle folder itself,
    // which needs its time set separately. Doing this last keeps the earlier writes from moving it
    // again.
    test::set_mtime(bundle(f), 1000);
    testing::internal::CaptureStderr();
    const ScanResult first = scan(f, {});
    // A single item: the Linux layout contributes no Waves entry, so nothing has to be added to
    // the expectations.
    ASSERT_EQ(first.changed.size(), 1u);
    c.change(f);
    const ScanResult second = scan(f, state_of(first));
    testing::internal::GetCapturedStderr();
    if (!c.read_version) {
      EXPECT_EQ(second.from_cache, 1u);
      EXPECT_TRUE(second.changed.empty());
      continue;
    }
    EXPECT_EQ(second.from_cache, 0u);
    ASSERT_EQ(second.changed.size(), 1u);
    EXPECT_EQ(second.changed[0].version, c.read_version);
  }
}

// Cancels at two moments. At bundle 3 of 10 work is left and the scan stops; at bundle 10 nothing
// is left to stop, so the scan counts as complete although the flag is set.
TEST(ScanEngineCancel, BeforeBundleThreeOfTenAndAfterTheLastBegan) {
  for (const std::uint64_t at : {3u, 10u}) {
    SCOPED_TRACE(at);
    test::InventoryFixture f;
    for (int i = 0; i < 10; ++i)
      BundleBuilder(f.vst3("P" + std::to_string(i) + ".vst3")).plist({{"CFBundleIdentifier", "com.p." + std::to_string(i)}});
    test::write_plist(f.root() / "Applications/Waves/Plug-Ins V14/Wave.bundle/Contents/Info.plist",
                      {{"CFBundleSignature", "ksWV"}, {"CFBundleIdentifier", "com.WavesAudio.Wave"}});
    std::atomic<bool> cancel{false};
    // The flag is set while bundle `at` is being read.
    f.sink.on_event = [&](const core::Json& p) {
      // The event is sent when a bundle's turn begins, so the flag goes up with that bundle
      // already under way. It is finished and kept, and the next one is not started.
      if (p["status"] == "scanning" && p["current"] == at && p["total"] == 10) cancel.store(true);
    };
    const ScanResult r = scan(f, {}, {}, &cancel);
    auto events = f.sink.take_payloads();
    if (at == 3) {
      EXPECT_TRUE(r.cancelled);
      // Bundle 3 had begun when the flag was set, so it counts: three extracted, three items and
      // three entries to keep for a later scan.
      EXPECT_EQ(r.extracted, 3u);
      EXPECT_EQ(events.back(), progress(3, 10, "Cancelled", "done"));
      // Three bundle events and the closing "Cancelled", which carries the status "done" so that a
      // listener still sees the scan end. There is no Waves event and no probe.
      EXPECT_EQ(events.size(), 4u);
      EXPECT_EQ(r.changed.size(), 3u);
      EXPECT_EQ(r.new_state.size(), 3u);
      // A cancelled scan stops before paths and installer extras are collected, so both stay empty
      // rather than half filled.
      EXPECT_TRUE(r.new_paths.empty());
      EXPECT_TRUE(r.new_pkg_checked.empty());
    } else {
      // The flag still stops the Waves pass, which leaves neither event nor item, but the extras
      // pass runs for the ten bundles.
      EXPECT_FALSE(r.cancelled);
      EXPECT_EQ(r.extracted, 10u);
      ASSERT_EQ(events.size(), 21u);  // ten bundles, no Waves event, "Done", ten probes
      EXPECT_EQ(events[10], progress(10, 10, "Done", "done"));
      EXPECT_EQ((*core::parse_json(events[11]))["status"], "refreshing");
      EXPECT_EQ(r.changed.size(), 10u);  // no Waves item
      EXPECT_EQ(r.new_paths.size(), 10u);  // the extras pass ran
    }
  }
}

// Module information that never arrives (a pipe nobody writes) holds its reader: those bundles
// are passed over at the limit, and the bundles after them are still read, although every
// reader reading ahead was held.
TEST(ScanEngineLimit, ReadersHeldPastTheLimitAreReplaced) {
  test::InventoryFixture f;
  std::vector<fs::path> pipes;
  for (const char* name : {"Held1", "Held2", "Held3"}) {
    // The property list alone would identify the bundle. The module information is tried as well,
    // so a reader stuck there loses the bundle even though this file is readable.
    BundleBuilder(f.vst3(std::string(name) + ".vst3")).plist({{"CFBundleIdentifier", std::string("com.held.") + name}});
    pipes.push_back(f.vst3(std::string(name) + ".vst3/Contents/Resources/moduleinfo.json"));
    fs::create_directories(pipes.back().parent_path());
    // Opening a pipe for reading blocks until someone opens it for writing, which gives a reader
    // that hangs for as long as the test wants.
    ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
  }
  for (int i = 0; i < 4; ++i)  // the user's folder is walked after the system's
    BundleBuilder(f.user_vst3("Free" + std::to_string(i) + ".vst3"))
        .moduleinfo(test::moduleinfo_with("Free" + std::to_string(i), "\"Fx\""));
  static const std::atomic<bool> never{false};
  // Calls the engine directly because scan() has no parameter for limits. A limit of 300
  // milliseconds keeps the three timeouts short.
  const ScanResult r = inventory::scanner::run_scan(
      f.app, {}, {}, never, {.limits = {.extraction = std::chrono::milliseconds(300)}, .pause = std::chrono::milliseconds(0)});
  // Let the held readers finish (they find nothing), so the pool can wind down. A reader that
  // took its bundle may not have opened the pipe yet on a busy machine, and opening a pipe for
  // writing without blocking fails until one has: each pipe is tried until it was released.
  std::vector<const fs::path*> held;
  for (const fs::path& pipe : pipes) held.push_back(&pipe);
  // Retries every 10 milliseconds and gives up after ten seconds, so a pipe that no reader opens
  // cannot hang the test.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !held.empty() && std::chrono::steady_clock::now() < until;) {
    std::erase_if(held, [](const fs::path* pipe) {
      // With O_NONBLOCK this fails at once while no reader has the pipe open, and the pipe stays
      // in the list. Once it succeeds, closing it gives the reader an end of file and releases it.
      const int fd = ::open(pipe->c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    });
    if (!held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The reason's text is fixed: it says 15s although this test set the limit to 300 milliseconds.
  EXPECT_EQ(sorted(skipped_of(r)), (std::vector<std::string>{"Held1: timeout (15s)", "Held2: timeout (15s)",
                                                             "Held3: timeout (15s)"}));
  // Bundles that timed out leave no entry, so the state holds just the four that were read.
  EXPECT_EQ(r.new_state.size(), 4u);
  EXPECT_EQ(r.changed.size(), 4u);
  for (const auto& [key, entry] : r.new_state) EXPECT_NE(key.find("/Free"), std::string::npos) << key;
}

// The bare fixture has no bundles. The scan still announces the Waves pass and "Done", both as 0
// of 0, so a listener gets a proper ending.
TEST(ScanEngineCancel, NothingToExtract) {
  test::InventoryFixture f;
  const ScanResult r = scan(f, {});
  EXPECT_EQ(f.sink.take_payloads(), (std::vector<std::string>{progress(0, 0, "Scanning Waves plugins\u2026", "scanning"),
                                                               progress(0, 0, "Done", "done")}));
  EXPECT_EQ(r.total, 0u);
  EXPECT_TRUE(r.changed.empty());
}

}  // namespace
