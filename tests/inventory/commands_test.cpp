// The scan and removal commands against the stand-in cloud service: what is saved when, what
// a failed, cancelled or interrupted run leaves for the next one, and what removal keeps.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "api/account_commands.h"
#include "api/scan.h"
#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "inventory/inventory_fixture.h"
#include "inventory/removal_commands.h"
#include "inventory/scan_commands.h"
#include "library/account.h"
#include "library/machines.h"
#include "library/rebuild.h"
#include "library/service.h"
#include "support/cloud_standin.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using test::BundleBuilder;

class Commands : public testing::Test {
 protected:
  Commands() {
    ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
    f.platform.trash = platform::macos::make_trash();
    test::install_osascript(f);
    for (const char* name : {"Alpha", "Beta"})
      BundleBuilder(f.vst3(std::string(name) + ".vst3")).plist({{"CFBundleIdentifier", std::string("com.acme.") + name}});
  }
  ~Commands() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  void sign_in() {
    core::AuthState signed_in = test::signed_up(cloud, "inv@example.test");
    account = signed_in.profile->id;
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
  // The requests the service received, as "METHOD TARGET".
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests())
      out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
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
  std::atomic<bool>& cancel = f.state.scan_cancel;
  test::PathPrefix path{f.root() / "bin"};
  std::string account;  // the signed-in profile's id
};

TEST_F(Commands, NoSignInTouchesNothing) {
  cancel.store(true);
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not authenticated");
  EXPECT_TRUE(cancel.load());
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
    if (p["status"] == "scanning" && p["current"] == 1 && p["total"] == 2) cancel.store(true);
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
    if (p["status"] == "submitting") {
      ASSERT_TRUE(core::scan_state::set_entry(f.app, "/elsewhere/Pulled.vst3", {7, {}}).ok());
    }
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
    return text ? Json::parse(text->text()) : Json();
  };
  auto library_on_disk = [&] { return core::to_json(**core::cache::load(f.app, account)); };

  cloud.clear_requests();
  Json unchanged = answer();
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /machines"}) << "only what the service holds is asked";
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
  core::cache::CacheData handed_back = first->cache;
  handed_back.synced_at = 42;
  ASSERT_TRUE(core::cache::save(f.app, handed_back).ok());
  EXPECT_EQ(answer()["cache"], core::to_json(handed_back));
  // This machine's library as saved for the account, or as another's, or none.
  const auto library_text = [&](const std::string& profile) {
    std::string text = R"({"synced_at": 7, "machines": [[)" + std::to_string(first->scanned_machine_id) +
                       R"(, "Studio", "Mac14,3", []]])";
    return text + (profile.empty() ? "}" : R"(, "profile_id": ")" + profile + "\"}");
  };
  test::write_file(f.root() / "appdata/cache.json", library_text(account));
  cloud.clear_requests();
  Json rewritten = answer();
  EXPECT_EQ(rewritten["cache"], library_on_disk());
  EXPECT_EQ(rewritten["cache"]["synced_at"], 7);
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /machines"});

  // Another account's library, one of no known account, or none: this machine's id at the
  // service cannot be told from it, so the scan sends everything and answers the rebuilt one.
  for (const std::optional<std::string>& profile : {std::optional<std::string>("other"), std::optional<std::string>(""),
                                                     std::optional<std::string>()}) {
    SCOPED_TRACE(profile.value_or("no file"));
    if (profile) test::write_file(f.root() / "appdata/cache.json", library_text(*profile));
    else fs::remove(f.root() / "appdata/cache.json");
    cloud.clear_requests();
    Json rebuilt = answer();
    EXPECT_EQ(submissions().size(), 1u);
    EXPECT_EQ(rebuilt["cache"]["machines"], core::to_json(first->cache)["machines"]) << "the service's library";
    EXPECT_EQ(rebuilt["cache"], library_on_disk());
    EXPECT_EQ(rebuilt["scanned_machine_id"], first->scanned_machine_id);
  }
}

// A service that holds the machine list: a scan that found no change answers within 3 s, as it
// did without asking, and the next one asks again.
TEST_F(Commands, AnUnchangedScanDoesNotWaitForAServiceThatHoldsTheMachineList) {
  sign_in();
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  cloud.fault({{"method", "GET"}, {"path", "/machines"}, {"delay_ms", 6'000}, {"times", 1}});
  cloud.clear_requests();
  const auto started = std::chrono::steady_clock::now();
  auto held = scan();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(held) << held.error();
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(core::to_json(held->cache), core::to_json(first->cache));
  EXPECT_EQ(held->scanned_machine_id, first->scanned_machine_id);
  EXPECT_EQ(held->added, 0u);
  EXPECT_TRUE(submissions().empty());

  cloud.clear_faults();
  cloud.clear_requests();
  auto next = scan();
  ASSERT_TRUE(next) << next.error();
  const auto asked = targets();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /machines"), asked.end()) << "the next scan asks again";
  EXPECT_TRUE(submissions().empty());
}

// A machine list refused with an error of megabytes is logged as its beginning, not whole.
TEST_F(Commands, AMachineListRefusedWithAHugeErrorIsLoggedCut) {
  sign_in();
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  const std::string huge(1000 * 1000, 'x');
  cloud.fault({{"method", "GET"}, {"path", "/machines"}, {"status", 503}, {"body", Json{{"error", huge}}.dump()}, {"times", 1}});
  testing::internal::CaptureStderr();
  auto refused = scan();
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused) << refused.error();
  const auto line = logged.find("[scan] machine list unavailable: xxx");
  ASSERT_NE(line, std::string::npos) << logged.substr(0, 500);
  EXPECT_LT(logged.size(), 6000u) << "logged whole";
}

// A damaged store, unparsable or with a byte that is not UTF-8, is scanned as if empty and
// written whole by that scan, forced or not; the next scan reuses every bundle.
TEST_F(Commands, DamagedStoresScanAsIfEmptyAndAreWrittenWhole) {
  sign_in();
  const struct {
    const char* label;
    const char* state;
    const char* paths;
  } damaged[] = {
      {"unparsable", "{\"entries\": [damaged", "{\"paths\": 7}"},
      {"not UTF-8", "{\"entries\": {\"/b\xFF.vst3\": {\"mtime\": 1, \"plugins\": []}}}",
       "{\"paths\": {\"com.acme.Alpha\": [{\"format\": \"VST3\", \"path\": \"/x\xFE\"}]}}"},
  };
  for (const auto& d : damaged) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(d.label) + (force ? ", forced" : ""));
      test::write_file(f.root() / "appdata/scan_state.json", d.state);
      test::write_file(f.root() / "appdata/plugin_paths.json", d.paths);
      auto r = scan(force);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->extracted, 2u);
      EXPECT_EQ(core::scan_state::load(f.app).entries.size(), 2u);
      EXPECT_TRUE(core::from_text<core::ScanState>(state_file())) << "the state was written whole";
      const auto paths = core::from_text<core::PluginPaths>(paths_file());
      ASSERT_TRUE(paths) << "the paths were written whole";
      EXPECT_EQ(paths->paths.size(), 2u);
      EXPECT_EQ(core::plugin_paths::paths_of(*paths, "com.acme.Alpha"),
                (std::vector<core::PluginPath>{{"VST3", f.vst3("Alpha.vst3").string()}}));
      auto again = scan();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(again->from_cache, 2u);
      EXPECT_EQ(again->extracted, 0u);
    }
  }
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
  EXPECT_TRUE(core::plugin_paths::paths_of(core::plugin_paths::load(f.app), "com.acme.Alpha").empty())
      << "the removed plug-in's whole entry is dropped";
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
            R"("trashed_paths":1,"trash_errors":[],"hidden_removed_count":0,"trashed":["com.acme.Beta"]})");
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

// This computer's machine removed at the service (from another computer's settings) and made
// again (under a new id: the service never gives a removed machine's id to another) or not at
// all, or its records lost under its id, while the cached library may still show it as it was:
// the next unforced scan leaves all of this computer's plug-ins at the service, still reusing
// every unchanged bundle, and the scan after it sends nothing.
TEST_F(Commands, TheNextScanLeavesEverythingAtTheServiceAfterItLostThisMachinesRecords) {
  sign_in();
  const std::string token = core::auth_store::load(f.app).token.value();
  ASSERT_TRUE(scan());
  // Another computer of the account, listed after this one.
  auto laptop = api::scan_submit_full(token, "Laptop", "Mac15,1", {}, false);
  ASSERT_TRUE(laptop) << laptop.error();
  // This computer's bundle identifiers at the service; none when it holds no machine for it.
  auto at_service = [&] {
    std::vector<std::string> out;
    auto counts = library::check_db_counts(f.app);
    EXPECT_TRUE(counts) << counts.error();
    if (!counts || !counts->machine_id) return out;
    auto plugins = library::service::get_plugins(token, *counts->machine_id);
    EXPECT_TRUE(plugins) << plugins.error();
    for (const auto& p : plugins.value()) out.push_back(p.bundle_identifier.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> expected = {"com.acme.Alpha", "com.acme.Beta"};
  ASSERT_EQ(at_service(), expected);

  enum class Loss { Removed, MadeAgain, RecordsLost };
  const struct {
    const char* label;
    Loss loss;
    bool old_id;      // this computer's machine is under the same id afterwards
    bool synced;      // the page synchronised the library after the loss, as it does at its start
    bool new_bundle;  // the scan also finds a new bundle
  } cases[] = {
      {"made again, under a new id", Loss::MadeAgain, false, false, false},
      {"removed, not made again", Loss::Removed, false, false, false},
      {"made again, library synchronised", Loss::MadeAgain, false, true, false},
      {"records lost", Loss::RecordsLost, true, false, false},
      {"made again, with a new bundle", Loss::MadeAgain, false, false, true},
  };
  std::int32_t machine = library::check_db_counts(f.app)->machine_id.value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.loss == Loss::RecordsLost) {
      ASSERT_TRUE(api::uninstall_plugin(token, machine, "com.acme.Alpha", "Alpha"));
    } else {
      ASSERT_TRUE(library::delete_machine(f.app, machine).ok());
      if (c.loss == Loss::MadeAgain) { ASSERT_TRUE(library::register_current_machine(f.app).ok()); }
    }
    if (c.synced) { ASSERT_TRUE(library::sync_from_db(f.app)); }
    if (c.new_bundle) {
      BundleBuilder(f.vst3("Gamma.vst3")).plist({{"CFBundleIdentifier", "com.acme.Gamma"}});
      expected.push_back("com.acme.Gamma");
    }
    auto r = scan();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(at_service(), expected);
    EXPECT_EQ(r->extracted, c.new_bundle ? 1u : 0u) << "unchanged bundles are not read again";
    const std::int32_t before = std::exchange(machine, library::check_db_counts(f.app)->machine_id.value());
    EXPECT_EQ(machine == before, c.old_id) << machine;
    EXPECT_EQ(r->scanned_machine_id, machine);
    ASSERT_EQ(r->cache.machines.size(), 2u);
    EXPECT_EQ(r->cache.machines.back().id, machine);
    EXPECT_EQ(r->cache.machines.back().plugins.size(), expected.size()) << "the answer shows them all";

    cloud.clear_requests();
    auto next = scan();
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(submissions().empty()) << "nothing more to send";
    EXPECT_EQ(next->scanned_machine_id, machine);
  }
}

// This computer's plug-ins in a library, as "identifier version".
std::vector<std::string> listed(const core::cache::CacheData& library) {
  std::vector<std::string> out;
  for (const auto& machine : library.machines)
    if (machine.name == "Studio")
      for (const auto& p : machine.plugins) out.push_back(p.bundle_identifier.value_or("") + " " + p.version.value_or(""));
  std::sort(out.begin(), out.end());
  return out;
}

// The library rebuild after a submission fails once (the service's plug-in lists unavailable):
// the run is not taken as sent, so the next scan, with nothing changed on disk since, sends it
// again and answers, and saves, the library the service holds rather than the one cached
// before. Each step changes the tree, then scans twice.
TEST_F(Commands, AScanAfterAFailedRebuildAnswersTheLibraryTheServiceHolds) {
  sign_in();
  ASSERT_TRUE(scan());
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> listed;
  } steps[] = {
      {"a bundle added",
       [&] { BundleBuilder(f.vst3("Gamma.vst3")).plist({{"CFBundleIdentifier", "com.acme.Gamma"}}); },
       {"com.acme.Alpha ", "com.acme.Beta ", "com.acme.Gamma "}},
      {"a bundle removed", [&] { fs::remove_all(f.vst3("Beta.vst3")); }, {"com.acme.Alpha ", "com.acme.Gamma "}},
      {"a bundle updated",
       [&] {
         BundleBuilder(f.vst3("Alpha.vst3"))
             .plist({{"CFBundleIdentifier", "com.acme.Alpha"}, {"CFBundleShortVersionString", "2.0"}})
             .times(2'000'000'000);
       },
       {"com.acme.Alpha 2.0", "com.acme.Gamma "}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::string state_before = state_file();
    cloud.fault({{"method", "GET"}, {"path", "/plugins"}, {"status", 503}, {"times", 1}});
    auto failed = scan();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "HTTP 503 Service Unavailable");
    EXPECT_EQ(state_file(), state_before) << "not marked as sent";

    auto next = scan();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(listed(next->cache), step.listed);
    auto saved = core::cache::load(f.app, account);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(listed(**saved), step.listed);
    EXPECT_EQ(next->scanned_machine_id, next->cache.machines.at(0).id);
  }
}

// An unforced scan reads a bundle again whenever its time is not the recorded one: a newer
// version replaced by a copy of an older one that kept its older times (as `cp -a`, a downgrade
// or an installer that keeps times leave it), or files stamped back, are listed as they are.
TEST_F(Commands, AnOlderCopyWithOlderTimesIsListedWithItsOwnVersion) {
  sign_in();
  const auto install = [&](const char* version, long long seconds) {
    fs::remove_all(f.vst3("Alpha.vst3"));
    BundleBuilder(f.vst3("Alpha.vst3"))
        .plist({{"CFBundleIdentifier", "com.acme.Alpha"}, {"CFBundleShortVersionString", version}})
        .times(seconds);
  };
  const long long now = 1'760'000'000;
  install("2.0.0", now);
  auto newer = scan();
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_EQ(listed(newer->cache), (std::vector<std::string>{"com.acme.Alpha 2.0.0", "com.acme.Beta "}));
  const struct {
    const char* what;
    const char* version;
    long long seconds;
  } copies[] = {
      {"a copy of 1.2.0 that kept its times of a year before", "1.2.0", now - 365LL * 86'400},
      {"the same version stamped a day back", "1.2.0", now - 365LL * 86'400 - 86'400},
      {"a copy of 1.5.0 stamped a second back", "1.5.0", now - 365LL * 86'400 - 86'401},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.what);
    install(copy.version, copy.seconds);
    auto r = scan();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->extracted, 1u);
    EXPECT_EQ(listed(r->cache), (std::vector<std::string>{std::string("com.acme.Alpha ") + copy.version, "com.acme.Beta "}));
  }
}

// Two plug-ins of one name share their Audio Unit; each removal drops the removed plug-in's
// whole entry, so the shared bundle goes with the second one. A bulk removal also drops the
// entries of its Waves items, whose files it never touches.
TEST_F(Commands, RemovalsDropTheWholeEntrySoASharedSiblingGoesWithTheLastOwner) {
  sign_in();
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  const int machine = first->scanned_machine_id;
  const fs::path one = f.vst3("One/Synth.vst3"), two = f.user_vst3("Synth.vst3");
  const fs::path shared = f.root() / "Library/Audio/Plug-Ins/Components/Synth.component";
  const fs::path waves = f.root() / "Applications/Waves/Plug-Ins V14/Wave.bundle";
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk" : "one at a time");
    for (const fs::path& p : {one, two, shared, waves}) fs::create_directories(p);
    ASSERT_TRUE(core::plugin_paths::apply_scan_result(
                    f.app,
                    {{"com.one.Synth", {{"VST3", one.string()}, {"Components", shared.string()}}},
                     {"com.two.Synth", {{"VST3", two.string()}, {"Components", shared.string()}}},
                     {"com.WavesAudio.Wave", {{"Waves", waves.string()}}}},
                    {}, {})
                    .ok());
    auto remove = [&](const std::string& id) {
      if (bulk) {
        auto r = inventory::delete_plugins_bulk(f.app, machine, {{id, "Synth"}, {"com.WavesAudio.Wave", "Wave"}});
        ASSERT_TRUE(r) << r.error();
      } else {
        auto r = inventory::delete_plugin_installation(f.app, machine, "Synth", id);
        ASSERT_TRUE(r) << r.error();
      }
    };
    remove("com.one.Synth");
    EXPECT_FALSE(fs::exists(one));
    EXPECT_TRUE(fs::exists(shared)) << "still used by the other plug-in";
    auto recorded = core::plugin_paths::load(f.app);
    EXPECT_EQ(recorded.paths.count("com.one.Synth"), 0u);
    EXPECT_EQ(recorded.paths.count("com.WavesAudio.Wave"), bulk ? 0u : 1u);
    remove("com.two.Synth");
    EXPECT_FALSE(fs::exists(two));
    EXPECT_FALSE(fs::exists(shared)) << "its last owner is gone";
    EXPECT_TRUE(fs::exists(waves)) << "Waves files are never touched";
    EXPECT_EQ(core::plugin_paths::load(f.app).paths.count("com.two.Synth"), 0u);
  }
}

// Two accounts take turns on one computer and one data folder, each signing up through the
// account commands and starting as the page starts (cached library, synchronisation,
// registration, an unforced scan). The second one's scan reuses every bundle but sends them
// all, and no answer it gets holds anything of the first account.
TEST_F(Commands, ASecondAccountOnTheComputerGetsItsOwnLibrary) {
  auto sign_up = [&](const std::string& email) {
    EXPECT_TRUE(api::auth_request_code(f.app, email, "register").ok());
    auto verified = api::auth_verify_code(f.app, email, "register", cloud.code_for(email, "register"));
    EXPECT_TRUE(verified && *verified);
    auto profile = api::auth_register(f.app, email, "correct horse battery");
    EXPECT_TRUE(profile) << profile.error();
    return profile ? profile->id : std::string();
  };
  // The page's start for a signed-in account: the cached library, then the synchronisation
  // and the registration of this computer when the service does not know it yet.
  auto start = [&] {
    std::string cached = core::cache::load_local_cache(f.app).value().text();
    EXPECT_TRUE(library::sync_from_db(f.app));
    EXPECT_TRUE(library::register_current_machine(f.app).ok());
    EXPECT_TRUE(library::sync_from_db(f.app));
    return cached;
  };
  auto bundles_of = [](const core::cache::CacheData& library, std::int32_t machine_id) {
    std::vector<std::string> out;
    for (const auto& machine : library.machines)
      for (const auto& plugin : machine.plugins)
        if (machine.id == machine_id) out.push_back(plugin.bundle_identifier.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> both = {"com.acme.Alpha", "com.acme.Beta"};

  sign_up("first@example.test");
  EXPECT_EQ(start(), "null");
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  const std::int32_t first_machine = first->scanned_machine_id;
  EXPECT_EQ(bundles_of(first->cache, first_machine), both);
  ASSERT_TRUE(api::auth_logout(f.app).ok());

  const std::string second_profile = sign_up("second@example.test");
  EXPECT_EQ(start(), "null") << "the first account's library is not shown";
  cloud.clear_requests();
  f.sink.take_payloads();
  auto second = scan();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->from_cache, 2u) << "the unchanged bundles are not read again";
  EXPECT_EQ(second->extracted, 0u);
  auto bodies = submissions();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["mode"], "full");
  EXPECT_EQ(names(bodies[0]["plugins"]), (std::vector<std::string>{"Alpha", "Beta"}));
  const std::int32_t second_machine = second->scanned_machine_id;
  EXPECT_NE(second_machine, first_machine);
  EXPECT_EQ(bundles_of(second->cache, second_machine), both);
  EXPECT_EQ(core::scan_state::load(f.app).submitted_for, (core::SubmittedFor{second_profile, second_machine}));

  // From now on the second account's scans send only changes, and every answer is its own.
  auto again = scan();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(submissions().size(), 1u) << "nothing changed, nothing sent";
  EXPECT_EQ(again->scanned_machine_id, second_machine);
  auto shown = core::from_text<core::cache::CacheData>(core::cache::load_local_cache(f.app).value().text());
  ASSERT_TRUE(shown) << shown.error();
  for (const core::cache::CacheData* library : {&second->cache, &again->cache, &*shown}) {
    ASSERT_EQ(library->machines.size(), 1u);
    EXPECT_EQ(library->machines[0].id, second_machine);
    EXPECT_EQ(bundles_of(*library, second_machine), both);
    for (const auto& plugin : library->machines[0].plugins) EXPECT_EQ(plugin.machine_id, second_machine);
  }

  // The first account back: the second one's library is not shown to it, and its scan sends
  // everything again, since the state was last submitted for the other account.
  ASSERT_TRUE(api::auth_logout(f.app).ok());
  ASSERT_TRUE(api::auth_login(f.app, "first@example.test", "correct horse battery"));
  EXPECT_EQ(core::cache::load_local_cache(f.app).value().text(), "null");
  cloud.clear_requests();
  auto back = scan();
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(submissions().size(), 1u);
  EXPECT_EQ(submissions()[0]["mode"], "full");
  EXPECT_EQ(back->scanned_machine_id, first_machine);
}

}  // namespace
