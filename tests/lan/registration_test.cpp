#include "lan/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "core/store_app.h"
#include "inventory/inventory_fixture.h"
#include "library/account.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using lan::registration::choose_bundle;

// The order of the formats decides, not the order of the paths: with a component listed first but
// VST3 asked for first, the .vst3 bundle wins. VST and AAX are never chosen, even when asked for.
// The extension is compared with its case, so Foo.VST3 does not match, and a path that is just
// /L/vst3 has no extension to match.
TEST(RegistrationBundleChoice, TakesTheFirstReadableFormatInOrder) {
  struct Case {
    std::vector<std::string> paths, formats;
    std::optional<std::string> chosen;
  } cases[] = {
      {{"/L/Foo.component", "/L/Foo.vst3"}, {"VST3", "Components"}, "/L/Foo.vst3"},
      {{"/L/Foo.vst3", "/L/Foo.component"}, {"Components"}, "/L/Foo.component"},
      {{"/L/Foo.clap", "/L/Foo.vst"}, {"CLAP", "VST"}, "/L/Foo.clap"},
      {{"/L/Foo.vst", "/L/Foo.aaxplugin"}, {"VST", "AAX"}, std::nullopt},
      {{"/L/Foo.vst3"}, {}, std::nullopt},
      {{"/L/Foo.VST3"}, {"VST3"}, std::nullopt},
      {{"/L/vst3"}, {"VST3"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_bundle(c.paths, c.formats), c.chosen) << testing::PrintToString(c.paths);
}

// The test creates none of these paths on disk, so the labels have to come from the paths and the
// layout alone. The macOS layout is rooted in the temporary folder, which is why the roots below
// are built from it.
TEST(RegistrationPaths, LabelsEachPathByItsDestinationRoot) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  platform::Platform platform;
  platform.name = "darwin";
  platform.layout = platform::macos_layout(root, dir / "home");
  test::NullSink sink;
  test::InlineExecutor executor;
  core::AppState state;
  core::App app{platform, sink, executor, state};
  const std::string vst3 = (root / "Library/Audio/Plug-Ins/VST3").string();
  const std::string a = vst3 + "/A.vst3", b = vst3 + "/Vendor/B.vst3";
  const std::string component = (root / "Library/Audio/Plug-Ins/Components/A.component").string();
  const std::string extra = (root / "Library/Application Support/V/data").string();
  const std::string clap = (root / "Library/Audio/Plug-Ins/CLAP/A.clap").string();
  // Two bundles of one format and two formats: no pairing by position.
  auto recorded = lan::registration::recorded_paths(app, {a, b, component, extra, a, "/elsewhere/thing"},
                                                    {{"VST3", a}, {"CLAP", clap}, {"Components", component}});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : recorded) got.emplace_back(p.format, p.path);
  // Installed paths come first in the order given, with the second copy of A.vst3 dropped: six
  // inputs leave five entries. A path under no plugin root becomes Extra when it lies in
  // Application Support and Unknown when it lies outside the root. Of the format pairs, only the
  // CLAP one names a path not yet listed, so it alone is appended.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"VST3", a},
                                                                    {"VST3", b},
                                                                    {"Components", component},
                                                                    {"Extra", extra},
                                                                    {"Unknown", "/elsewhere/thing"},
                                                                    {"CLAP", clap}}));
}

// The command against the stand-in cloud service, on the macOS face rooted in a test folder.
class Registration : public testing::Test {
 protected:
  Registration() {
    ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
    f.platform.name = "darwin";
  }
  ~Registration() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  // Keeps the profile's id because the cache is later loaded for that account. A failed assertion
  // here returns from this helper only; the calling test carries on.
  void sign_in() {
    core::auth_store::AuthState signed_in = test::signed_up(cloud, "pulled@example.test");
    account = signed_in.profile->id;
    ASSERT_TRUE(core::auth_store::save(f.app, signed_in).ok());
  }
  // A pulled VST3 bundle whose local metadata says `local_id` (none: no property list).
  std::string bundle(const std::string& name, const std::string& subcategories,
                     const std::optional<std::string>& local_id) {
    // With no identifier and no subcategories neither metadata file is written, which is how the
    // unreadable bundle of the failure test is made.
    test::BundleBuilder b(f.vst3(name + ".vst3"));
    if (local_id) b.plist({{"CFBundleIdentifier", *local_id}});
    if (!subcategories.empty()) b.moduleinfo(test::moduleinfo_with(name, subcategories));
    return f.vst3(name + ".vst3").string();
  }
  // The capture is closed before returning, whatever the result, because GoogleTest allows one
  // capture of a stream at a time.
  core::Result<core::cache::CacheData> run(const std::string& id, const std::vector<std::string>& paths,
                                        const std::vector<std::string>& formats, std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    auto r = lan::registration::register_pulled_plugin(f.app, id, paths, formats);
    std::string captured = testing::internal::GetCapturedStderr();
    if (log) *log = captured;
    return r;
  }
  // Other requests to the cloud are passed over. The list grows until clear_requests, so a test
  // that counts submissions clears it first.
  std::vector<Json> submissions() {
    std::vector<Json> out;
    for (const auto& r : cloud.requests())
      if (r["target"] == "/plugins/scan-submit") out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  }
  // The fixed vendor, address and version have to equal what the built bundle's metadata yields,
  // since items are compared whole.
  static core::ScanPluginItem item(const std::string& name, const std::string& type,
                                   std::optional<std::vector<std::string>> categories, const std::string& id) {
    return {name, "Acme", "https://acme.example", std::nullopt, "2.1", type, std::move(categories), id};
  }
  // An absent store gives nullopt, so one comparison can tell missing, unchanged and changed
  // contents apart.
  std::optional<std::string> file(const char* name) {
    const fs::path p = f.root() / "appdata" / name;
    if (!fs::exists(p)) return std::nullopt;
    return test::read_file(p);
  }

  // Declared first because the cloud and the path prefix take folders under its root; it is also
  // destroyed after them.
  test::InventoryFixture f;
  test::CloudStandin cloud{f.root() / "cloud"};
  test::PathPrefix path{f.root() / "bin"};
  std::optional<std::string> account;  // the signed-in profile's id
};

TEST_F(Registration, RecordsSubmitsAndSavesUnderTheSourceIdentifier) {
  sign_in();
  const std::string extra = (f.root() / "Library/Application Support/Acme/data.bin").string();
  test::write_file(extra, "data");
  // Both carries Fx and Instrument and so yields two items: the instrument one without categories,
  // the fx one with the remaining words sorted, Delay and Instrument. Plain has nothing left once
  // Fx is taken out, so its category is Other.
  struct Case {
    std::string name, subcategories;
    std::optional<std::string> local_id;
    std::vector<core::ScanPluginItem> items;  // as submitted, with the source's identifier
    // True when the bundle's own identifier differs from the source's or is absent; the submission
    // still uses the source's.
    bool warned;
  } cases[] = {
      {"Both", "\"Fx|Instrument|Delay\"", "com.acme.Both",
       {item("Both", "instrument", std::nullopt, "com.acme.Both"),
        item("Both", "fx", std::vector<std::string>{"Delay", "Instrument"}, "com.acme.Both")},
       false},
      {"Plain", "\"Fx\"", "com.acme.Plain",
       {item("Plain", "fx", std::vector<std::string>{"Other"}, "com.acme.Plain")}, false},
      {"Renamed", "\"Instrument\"", "com.local.Renamed",
       {item("Renamed", "instrument", std::nullopt, "com.acme.Renamed")}, true},
      {"Nameless", "\"Instrument|Synth\"", std::nullopt,
       {item("Nameless", "instrument", std::nullopt, "com.acme.Nameless")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "com.acme." + c.name;
    const std::string bundle_path = bundle(c.name, c.subcategories, c.local_id);
    // Drops the sign-up and the earlier cases, so that exactly one submission can be expected
    // below.
    cloud.clear_requests();
    std::string log;
    // Installed twice over and with an installer-provided file: each place recorded once.
    auto library = run(id, {bundle_path, bundle_path, extra}, {"VST3"}, &log);
    ASSERT_TRUE(library) << library.error();

    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["plugins"], core::to_json(c.items));
    EXPECT_EQ(sent[0]["removed_bundle_ids"], Json::array());
    EXPECT_EQ(sent[0]["mode"], "incremental");
    EXPECT_EQ(sent[0]["machine"], (Json{{"name", "Studio"}, {"model", "Mac14,3"}}));

    // Ends at the opening quote so that the local identifier can be compared at the very next
    // character.
    const std::string warning = "[register-pulled] WARN: bundle_id mismatch — source said '" + id + "', local extraction got '";
    const auto warned_at = log.find(warning);
    EXPECT_EQ(warned_at != std::string::npos, c.warned) << log;
    if (c.warned) {
      EXPECT_EQ(log.find(warning, warned_at + 1), std::string::npos) << "written once";
      // A bundle without an identifier gets a local one beginning with local:, and only that
      // prefix is compared.
      const std::string local = c.local_id.value_or("local:");
      EXPECT_EQ(log.compare(warned_at + warning.size(), local.size(), local), 0) << log;
    }
    EXPECT_THAT(log, testing::HasSubstr("[register-pulled] " + id + " → submit: added="));

    // Three paths went in and two records come out: the repeated bundle once, labelled by its
    // root, and the data file as Extra.
    auto paths = core::plugin_paths::paths_of(core::plugin_paths::load(f.app), id);
    EXPECT_EQ(paths, (std::vector<core::PluginPath>{{"VST3", bundle_path}, {"Extra", extra}}));
    EXPECT_EQ(core::plugin_paths::load(f.app).pkg_checked.count(id), 1u);
    auto state = core::scan_state::load(f.app);
    // Asserted first so that the lookup below reads an entry that is there.
    ASSERT_EQ(state.entries.count(bundle_path), 1u);
    EXPECT_EQ(state.entries[bundle_path].plugins, c.items);

    bool listed = false;
    for (const auto& machine : library->machines)
      for (const auto& plugin : machine.plugins)
        if (plugin.bundle_identifier == id && machine.name == "Studio") {
          listed = true;
          EXPECT_THAT(plugin.formats, testing::Contains("VST3"));
        }
    EXPECT_TRUE(listed);
    // Both the result and the optional inside it are checked before the double dereference. The
    // saved cache has to equal the library the command returned.
    auto saved = core::cache::load(f.app, account);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, *library);
  }
}

TEST_F(Registration, WhatCannotBeReadOrClassifiedChangesNothing) {
  test::write_file(f.root() / "Library/Audio/Plug-Ins/VST/Old.vst/Contents/Info.plist", "x");
  const std::string empty = bundle("Empty", "", std::nullopt);
  // Each row stops at a different point: two find no bundle of a usable format, one finds no
  // metadata, one has an empty subcategory list, and one has only words that are neither
  // Instrument nor Fx, reported in sorted order.
  struct Case {
    const char* name;
    std::vector<std::string> paths, formats;
    std::string error;
  } cases[] = {
      {"only VST", {(f.root() / "Library/Audio/Plug-Ins/VST/Old.vst").string()}, {"VST"},
       "register_pulled_plugin: ни один из install_paths не подходит для парсинга метаданных"},
      {"format not installed", {bundle("Absent", "\"Fx\"", "com.acme.Absent")}, {"Components"},
       "register_pulled_plugin: ни один из install_paths не подходит для парсинга метаданных"},
      {"no metadata", {empty}, {"VST3"}, "no moduleinfo / manifest / Info.plist"},
      {"no subcategories", {bundle("Bare", "[]", "com.acme.Bare")}, {"VST3"}, "no subcategories"},
      {"neither", {bundle("Meter", "\"Tools|Analyzer\"", "com.acme.Meter")}, {"VST3"},
       "not Instrument/Fx (Analyzer, Tools)"},
  };
  // This bundle would be refused for its subcategories once signed in, so getting the
  // authentication error shows that the account is checked earlier.
  EXPECT_EQ(run("com.acme.Meter", cases[4].paths, {"VST3"}).error(), "Not authenticated");
  sign_in();
  cloud.clear_requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run("com.acme.X", c.paths, c.formats);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(submissions().empty());
  for (const char* store : {"plugin_paths.json", "scan_state.json", "cache.json"}) EXPECT_FALSE(file(store)) << store;
}

// Pins the order of the steps: paths and scan state are written before the submission, the cache
// only after it succeeds.
TEST_F(Registration, AFailedSubmissionKeepsTheLocalStoresAndTheCache) {
  sign_in();
  const core::cache::CacheData earlier{42, {{7, "Studio", "Mac14,3", {}}}, account};
  ASSERT_TRUE(core::cache::save(f.app, earlier).ok());
  const auto cache_before = file("cache.json");
  const std::string bundle_path = bundle("Late", "\"Fx\"", "com.acme.Late");
  cloud.fault({{"method", "POST"}, {"path", "/plugins/scan-submit"}, {"status", 500}, {"times", 1}});
  auto r = run("com.acme.Late", {bundle_path}, {"VST3"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 500 Internal Server Error");
  EXPECT_EQ(core::plugin_paths::paths_of(core::plugin_paths::load(f.app), "com.acme.Late"),
            (std::vector<core::PluginPath>{{"VST3", bundle_path}}));
  EXPECT_EQ(core::scan_state::load(f.app).entries.count(bundle_path), 1u);
  EXPECT_EQ(file("cache.json"), cache_before);
  // Submitted again (as the page's synchronisation would), the library follows.
  auto again = run("com.acme.Late", {bundle_path}, {"VST3"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(file("cache.json"), cache_before);
}

}  // namespace
