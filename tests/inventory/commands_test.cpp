// The scan and removal commands against the stand-in cloud service: what is saved when, what
// a failed, cancelled or interrupted run leaves for the next one, and what removal keeps.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/scan.h"
#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "inventory/inventory_fixture.h"
#include "inventory/removal_commands.h"
#include "inventory/scan_commands.h"
#include "library/account.h"
#include "support/cloud_standin.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using test::BundleBuilder;

class Commands : public testing::Test {
 protected:
  Commands() {
    ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
    f.state.manage(cancel);
    f.platform.trash = platform::macos::make_trash();
    test::install_osascript(f);
    for (const char* name : {"Alpha", "Beta"})
      BundleBuilder(f.vst3(std::string(name) + ".vst3")).plist({{"CFBundleIdentifier", std::string("com.acme.") + name}});
  }
  ~Commands() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  void sign_in() {
    core::AuthState signed_in;
    signed_in.token = test::sign_up(cloud, "inv@example.test");
    ASSERT_TRUE(core::auth_store::save(f.app, signed_in).ok());
  }
  core::Result<inventory::ScanOutput> scan(bool force = false) {
    return inventory::scan_plugins_with(f.app, force, {.pause = std::chrono::milliseconds(0)});
  }
  std::string state_file() { return test::read_file(f.root() / "appdata/scan_state.json"); }
  std::string paths_file() { return test::read_file(f.root() / "appdata/plugin_paths.json"); }
  std::vector<Json> submissions() {
    std::vector<Json> out;
    for (const auto& r : cloud.requests())
      if (r["target"] == "/plugins/scan-submit") out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  }
  static std::vector<std::string> names(const Json& plugins) {
    std::vector<std::string> out;
    for (const auto& p : plugins) out.push_back(p["name"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  test::InventoryFixture f;
  test::CloudStandin cloud{f.root() / "cloud"};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  test::PathPrefix path{f.root() / "bin"};
};

TEST_F(Commands, NoSignInTouchesNothing) {
  cancel->store(true);
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not authenticated");
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(fs::exists(f.root() / "appdata/scan_state.json"));
  EXPECT_TRUE(f.sink.take_payloads().empty());
  EXPECT_EQ(inventory::delete_plugin_installation(f.app, 1, "Alpha", "com.acme.alpha").error(), "Not authenticated");
  EXPECT_TRUE(fs::exists(f.vst3("Alpha.vst3")));
}

TEST_F(Commands, FailedAndCancelledSubmissionsAreSentByTheNextScan) {
  sign_in();
  ASSERT_TRUE(scan());
  const std::string state_before = state_file();
  const std::string paths_before = paths_file();

  // A new bundle and a deleted one; the service fails the submission.
  BundleBuilder(f.vst3("Gamma.vst3")).plist({{"CFBundleIdentifier", "com.acme.Gamma"}});
  fs::remove_all(f.vst3("Beta.vst3"));
  cloud.fault({{"method", "POST"}, {"path", "/plugins/scan-submit"}, {"status", 500}, {"times", 1}});
  auto failed = scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "HTTP 500 Internal Server Error");
  EXPECT_EQ(state_file(), state_before);
  EXPECT_FALSE(core::plugin_paths::paths_of(core::plugin_paths::load(f.app), "com.acme.Beta").empty());

  // Cancelled before its second bundle: nothing it read is committed.
  BundleBuilder(f.vst3("Delta.vst3")).plist({{"CFBundleIdentifier", "com.acme.Delta"}});
  f.sink.on_event = [&](const Json& p) {
    if (p["status"] == "scanning" && p["current"] == 1 && p["total"] == 2) cancel->store(true);
  };
  auto cancelled = scan();
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(cancelled->extracted, 1u);
  EXPECT_EQ(state_file(), state_before);
  f.sink.on_event = nullptr;

  // Meanwhile a registration writes its own entry; the next scan sends everything and keeps it.
  cloud.clear_requests();
  f.sink.on_event = [&](const Json& p) {
    if (p["status"] == "submitting")
      ASSERT_TRUE(core::scan_state::set_entry(f.app, "/elsewhere/Pulled.vst3", {7, {}}).ok());
  };
  auto sent = scan();
  ASSERT_TRUE(sent) << sent.error();
  auto bodies = submissions();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(names(bodies[0]["plugins"]), (std::vector<std::string>{"Delta", "Gamma"}));
  EXPECT_EQ(bodies[0]["removed_bundle_ids"], Json::array({"com.acme.Beta"}));
  auto state = core::scan_state::load(f.app);
  EXPECT_EQ(state.entries.count("/elsewhere/Pulled.vst3"), 1u);
  EXPECT_EQ(state.entries.count(f.vst3("Delta.vst3").string()), 1u);
  EXPECT_EQ(state.entries.count(f.vst3("Beta.vst3").string()), 0u);
  EXPECT_TRUE(core::plugin_paths::paths_of(core::plugin_paths::load(f.app), "com.acme.Beta").empty());
  (void)paths_before;
}

TEST_F(Commands, AnUnchangedScanRewritesNothingAndAnswersTheCachedLibraryAsItStands) {
  sign_in();
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  auto inode = [&](const char* name) {
    struct stat st {};
    return ::stat((f.root() / "appdata" / name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto state_inode = inode("scan_state.json");
  const auto paths_inode = inode("plugin_paths.json");
  auto answer = [&] {
    auto text = inventory::scan_answer_with(f.app, false, {.pause = std::chrono::milliseconds(0)});
    EXPECT_TRUE(text) << text.error();
    return text ? Json::parse(text->text) : Json();
  };
  auto library_on_disk = [&] { return core::to_json(**core::cache::load(f.app)); };

  cloud.clear_requests();
  Json unchanged = answer();
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(inode("scan_state.json"), state_inode);
  EXPECT_EQ(inode("plugin_paths.json"), paths_inode);
  EXPECT_EQ(unchanged["cache"], library_on_disk());
  EXPECT_EQ(unchanged["cache"], core::to_json(first->cache));
  EXPECT_EQ(unchanged["scanned_machine_id"], first->scanned_machine_id);
  EXPECT_EQ(unchanged["from_cache"], 2);
  std::vector<std::string> keys;
  for (auto it = unchanged.begin(); it != unchanged.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total_scanned", "added", "errors", "scanned_machine_id", "cancelled",
                                            "cache", "skipped_items", "from_cache", "extracted", "hidden_removed"}));

  // The library saved by the page, then one written by someone else: each answered as it stands.
  core::db::CacheData handed_back = first->cache;
  handed_back.synced_at = 42;
  ASSERT_TRUE(core::cache::save(f.app, handed_back).ok());
  EXPECT_EQ(answer()["cache"], core::to_json(handed_back));
  test::write_file(f.root() / "appdata/cache.json", R"({"synced_at": 7, "machines": [[5, "Other", "Model", []]]})");
  Json other = answer();
  EXPECT_EQ(other["cache"], library_on_disk());
  EXPECT_EQ(other["cache"]["synced_at"], 7);
  EXPECT_EQ(other["scanned_machine_id"], 0);

  // No library at all: an empty one.
  fs::remove(f.root() / "appdata/cache.json");
  Json none = answer();
  EXPECT_EQ(none["cache"]["machines"], Json::array());
  EXPECT_TRUE(inventory::scan_plugins_with(f.app, false, {.pause = std::chrono::milliseconds(0)}));
}

TEST_F(Commands, DamagedStoresScanAsIfEmpty) {
  sign_in();
  test::write_file(f.root() / "appdata/scan_state.json", "{\"entries\": [damaged");
  test::write_file(f.root() / "appdata/plugin_paths.json", "{\"paths\": 7}");
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->extracted, 2u);
  EXPECT_EQ(core::scan_state::load(f.app).entries.size(), 2u);
  EXPECT_EQ(core::plugin_paths::load(f.app).paths.size(), 2u);
}

TEST_F(Commands, RemovalKeepsWhatWasNotMoved) {
  sign_in();
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  const int machine = first->scanned_machine_id;
  fs::create_directories(f.root() / "home/Documents");
  test::write_file(f.root() / "home/Documents/notes.txt", "mine");
  fs::create_directories(f.root() / "Library/Audio/Plug-Ins/Components/Alpha.component");
  core::plugin_paths::PathLists lists = {
      {"com.acme.Alpha",
       {{"VST3", f.vst3("Alpha.vst3").string()},
        {"Components", (f.root() / "Library/Audio/Plug-Ins/Components/Alpha.component").string()},
        {"Extra", (f.root() / "home/Documents/notes.txt").string()}}}};
  ASSERT_TRUE(core::plugin_paths::apply_scan_result(f.app, lists, {}, {}).ok());
  test::write_file(f.root() / "refuse", (f.root() / "Library/Audio/Plug-Ins/Components/Alpha.component").string() + "\n");

  auto removed = inventory::delete_plugin_installation(f.app, machine, "Alpha", "com.acme.Alpha");
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ(removed->deleted.size(), 1u);
  EXPECT_EQ(removed->deleted[0].path, f.vst3("Alpha.vst3").string());
  ASSERT_EQ(removed->errors.size(), 2u);
  EXPECT_EQ(removed->backend_removed, 1u);
  EXPECT_TRUE(fs::exists(f.root() / "home/Documents/notes.txt"));
  auto kept = core::plugin_paths::paths_of(core::plugin_paths::load(f.app), "com.acme.Alpha");
  EXPECT_EQ(kept, (std::vector<core::PluginPath>{lists["com.acme.Alpha"][1], lists["com.acme.Alpha"][2]}));
  // The paths reached Finder's script as its arguments, never as script text.
  const std::string script = test::read_file(f.root() / "trash-script");
  EXPECT_NE(script.find("on run argv"), std::string::npos);
  EXPECT_EQ(script.find(f.root().string()), std::string::npos);

  // Bulk: a Waves item and one other, every removal refused by the service.
  cloud.fault({{"method", "POST"}, {"path", "/plugins/uninstall"}, {"status", 500}, {"body", "{\"error\":\"nope\"}"}, {"times", 2}});
  f.sink.take_payloads();
  auto bulk = inventory::delete_plugins_bulk(f.app, machine, {{"com.WavesAudio.Thing", "Thing"}, {"com.acme.Beta", "Beta"}});
  ASSERT_TRUE(bulk) << bulk.error();
  EXPECT_EQ(core::to_compact(core::to_json(*bulk)),
            R"({"succeeded":[],"failed":[{"bundle_identifier":"com.WavesAudio.Thing","error":"nope"},)"
            R"({"bundle_identifier":"com.acme.Beta","error":"nope"}],)"
            R"("trashed_paths":1,"trash_errors":[],"hidden_removed_count":0})");
  std::vector<std::string> seen;
  for (const auto& [event, payload] : f.sink.events)
    if (event == "bulk_delete_progress") seen.push_back(payload);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"current":0,"total":2,"status":"trashing","current_name":null})",
                      R"({"current":0,"total":2,"status":"trashed","current_name":null})",
                      R"({"current":1,"total":2,"status":"uninstalling","current_name":"Thing"})",
                      R"({"current":2,"total":2,"status":"uninstalling","current_name":"Beta"})",
                      R"({"current":2,"total":2,"status":"done","current_name":null})"}));
  EXPECT_FALSE(fs::exists(f.vst3("Beta.vst3")));

  auto empty = inventory::delete_plugins_bulk(f.app, machine, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->succeeded.empty() && empty->failed.empty());
}

}  // namespace
