// Commands that overlap in time, against the stand-in cloud service: sign-ins of another
// account beside synchronisations and scans, a removal or a second scan in the middle of a
// scan, and recorded paths of bundles that are gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "api/account_commands.h"
#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "inventory/inventory_fixture.h"
#include "inventory/removal_commands.h"
#include "inventory/scan_commands.h"
#include "lan/registration.h"
#include "library/account.h"
#include "library/rebuild.h"
#include "library/service.h"
#include "support/cloud_standin.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using test::BundleBuilder;

constexpr auto kWaitForOther = std::chrono::seconds(1);
const char* const kPassword = "correct horse battery";

// The Secret Service answers over D-Bus: each call takes a while, and a new item is in place
// before the caller hears so.
struct SlowCredentials : test::MemoryCredentials {
  core::Result<std::optional<std::string>> read_token() override {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return MemoryCredentials::read_token();
  }
  core::Status write_token(const std::string& value) override {
    auto written = MemoryCredentials::write_token(value);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return written;
  }
};

class Overlapping : public testing::Test {
 protected:
  Overlapping() {
    ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
    f.platform.trash = platform::macos::make_trash();
    test::install_osascript(f);
  }
  ~Overlapping() override {
    f.sink.on_event = nullptr;
    ::unsetenv("Varnoth_API_BASE_URL");
  }

  void bundle(const std::string& name) {
    BundleBuilder(f.vst3(name + ".vst3")).plist({{"CFBundleIdentifier", "com.acme." + name}});
  }
  void sign_in() { ASSERT_TRUE(core::auth_store::save(f.app, test::signed_up(cloud, "overlap@example.test")).ok()); }
  std::string token() { return core::auth_store::load(f.app).token.value_or(""); }
  core::Result<inventory::ScanOutput> scan(bool force = false) {
    return inventory::scan_plugins_with(f.app, force, {.pause = std::chrono::milliseconds(0)});
  }

  // The identifiers of the bundles in the VST3 folder.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(f.vst3("")))
      out.push_back("com.acme." + entry.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The identifiers the service lists for this computer.
  std::vector<std::string> at_service() {
    std::vector<std::string> out;
    auto machines = library::service::get_machines(token());
    EXPECT_TRUE(machines) << machines.error();
    if (!machines) return out;
    for (const auto& machine : *machines) {
      if (machine.name != "Studio" || machine.model != "Mac14,3") continue;
      auto plugins = library::service::get_plugins(token(), machine.id);
      EXPECT_TRUE(plugins) << plugins.error();
      if (plugins)
        for (const auto& plugin : *plugins) out.push_back(plugin.bundle_identifier.value_or(""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The identifiers of the recorded paths.
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (const auto& [id, places] : core::plugin_paths::load(f.app).paths) out.push_back(id);
    return out;
  }

  // Once, at the scan's first "submitting" event: runs `other` beside the scan and gives it a
  // moment to finish before the scan goes on to submit.
  template <class F>
  auto when_submitting(F other) {
    using R = decltype(other());
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::future<R>>();
    f.sink.on_event = [=](const Json& payload) {
      if (payload.value("status", "") != "submitting" || started->exchange(true)) return;
      *result = std::async(std::launch::async, other);
      result->wait_for(kWaitForOther);
    };
    return result;
  }

  test::InventoryFixture f;
  test::CloudStandin cloud{f.root() / "cloud"};
  test::PathPrefix path{f.root() / "bin"};
};

// A bulk removal made while a forced scan, which has read every bundle, is about to submit:
// the service and the recorded paths end as the tree is, and a scan afterwards changes nothing.
TEST_F(Overlapping, ABulkRemovalDuringAForcedScanLeavesTheServiceAsTheTree) {
  std::vector<inventory::BulkDeleteItem> items;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "Removed" + std::to_string(100 + i);
    bundle(name);
    items.push_back({"com.acme." + name, name});
  }
  bundle("Stays");
  sign_in();
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(at_service().size(), 21u);

  auto removal = when_submitting([&, machine = first->scanned_machine_id] {
    return inventory::delete_plugins_bulk(f.app, machine, items);
  });
  auto forced = scan(true);
  ASSERT_TRUE(forced) << forced.error();
  ASSERT_TRUE(removal->valid());
  auto removed = removal->get();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->succeeded.size(), 20u);
  f.sink.on_event = nullptr;

  const std::vector<std::string> left = {"com.acme.Stays"};
  EXPECT_EQ(tree(), left);
  EXPECT_EQ(at_service(), left);
  EXPECT_EQ(recorded(), left);
  ASSERT_TRUE(scan());
  EXPECT_EQ(at_service(), left);
  EXPECT_EQ(recorded(), left);
}

// A pulled plug-in registered while a forced scan, which read the tree before the plug-in was
// installed, is about to send its pruning submission: the registration waits for the scan, so
// the service, the library cache and the scan state all keep the plug-in.
TEST_F(Overlapping, ARegistrationDuringAForcedScanIsKeptAtTheServiceAndInTheCache) {
  bundle("Stays");
  sign_in();
  ASSERT_TRUE(scan());
  const std::string pulled = f.vst3("Pulled.vst3").string();
  auto registration = when_submitting([&] {
    bundle("Pulled");
    return lan::registration::register_pulled_plugin(f.app, "com.acme.Pulled", {pulled}, {"VST3"});
  });
  auto forced = scan(true);
  ASSERT_TRUE(forced) << forced.error();
  ASSERT_TRUE(registration->valid());
  auto registered = registration->get();
  ASSERT_TRUE(registered) << registered.error();
  f.sink.on_event = nullptr;

  const std::vector<std::string> both = {"com.acme.Pulled", "com.acme.Stays"};
  EXPECT_EQ(at_service(), both);
  auto cached = core::cache::load(f.app, core::auth_store::signed_in_account(f.app));
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ(**cached, *registered) << "the registration's library, saved last";
  std::vector<std::string> in_cache;
  for (const auto& machine : (*cached)->machines)
    for (const auto& plugin : machine.plugins) in_cache.push_back(plugin.bundle_identifier.value_or(""));
  std::sort(in_cache.begin(), in_cache.end());
  EXPECT_EQ(in_cache, both);
  EXPECT_EQ(core::scan_state::load(f.app).entries.count(pulled), 1u);
}

// A second scan started after the tree changed, while the first one is about to submit what it
// read before: the service and the recorded paths end as the tree is.
TEST_F(Overlapping, TwoScansAcrossAChangeOfTheTreeLeaveTheServiceAsTheTree) {
  for (int i = 0; i < 10; ++i) bundle("Old" + std::to_string(i));
  sign_in();
  ASSERT_TRUE(scan());
  bundle("Added");  // the first scan has something to send

  auto second = when_submitting([&] {
    for (int i = 0; i < 5; ++i) {
      fs::remove_all(f.vst3("Old" + std::to_string(i) + ".vst3"));
      bundle("New" + std::to_string(i));
    }
    return scan();
  });
  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second->valid());
  auto later = second->get();
  ASSERT_TRUE(later) << later.error();
  f.sink.on_event = nullptr;

  ASSERT_EQ(tree().size(), 11u);
  EXPECT_EQ(at_service(), tree());
  EXPECT_EQ(recorded(), tree());
}

// Recorded paths of a plug-in that no bundle carries any more, left by commands that
// overlapped, go at the next scan, forced or not; a plug-in whose files are still on disk
// stays recorded though the scan does not find it.
TEST_F(Overlapping, AScanDropsTheRecordedPathsOfPluginsThatAreGone) {
  bundle("Alpha");
  sign_in();
  ASSERT_TRUE(scan());
  const fs::path kept_file = f.root() / "Library/Audio/Plug-Ins/CLAP/Kept.clap";
  const fs::path extra_file = f.root() / "Library/Application Support/Gone/data.bin";
  test::write_file(kept_file, "kept");
  test::write_file(extra_file, "extra");
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "unforced");
    core::plugin_paths::PathLists left_behind = {
        {"com.acme.Gone", {{"VST3", f.vst3("Gone.vst3").string()}, {"Extra", extra_file.string()}}},
        {"com.other.Kept", {{"CLAP", kept_file.string()}}},
    };
    ASSERT_TRUE(core::plugin_paths::apply_scan_result(f.app, left_behind, {}, {"com.acme.Gone"}).ok());
    auto r = scan(force);
    ASSERT_TRUE(r) << r.error();
    const auto paths = core::plugin_paths::load(f.app);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"com.acme.Alpha", "com.other.Kept"}));
    EXPECT_EQ(paths.pkg_checked.count("com.acme.Gone"), 0u);
    EXPECT_TRUE(fs::exists(extra_file)) << "nothing is removed from the disk";
  }
}

// Sign-ins of two accounts in turn over the stored one, while synchronisations and scans run
// in a loop: whatever a command stores is stamped with the account whose token fetched it, so
// the library cache holds only machines of the account it names, and the scan state names the
// machine this computer is at the account it names.
TEST_F(Overlapping, AccountSwitchesBesideSyncsAndScansKeepEveryStoreWithItsAccount) {
  f.platform.credentials = std::make_unique<SlowCredentials>();
  bundle("Alpha");
  bundle("Beta");
  const std::vector<std::string> emails = {"first@example.test", "second@example.test"};
  std::map<std::string, std::set<std::int32_t>> machines_of;  // by profile id
  std::map<std::string, std::int32_t> this_computer_at;       // by profile id
  for (const auto& email : emails) {
    core::AuthState signed_up = test::signed_up(cloud, email);
    ASSERT_TRUE(core::auth_store::save(f.app, signed_up).ok());
    auto scanned = scan();
    ASSERT_TRUE(scanned) << scanned.error();
    const std::string& id = signed_up.profile->id;
    this_computer_at[id] = scanned->scanned_machine_id;
    auto machines = library::service::get_machines(*signed_up.token);
    ASSERT_TRUE(machines) << machines.error();
    for (const auto& machine : *machines) machines_of[id].insert(machine.id);
  }
  ASSERT_NE(this_computer_at.begin()->second, this_computer_at.rbegin()->second);

  int mixed = 0;
  auto check_stores = [&](int round) {
    if (auto text = core::parse_json(test::read_file(f.root() / "appdata/cache.json"))) {
      const Json& owner = (*text)["profile_id"];
      const std::string account = owner.is_string() ? owner.get<std::string>() : "";
      for (const auto& machine : (*text)["machines"])
        if (machines_of[account].count(machine["id"].get<std::int32_t>()) == 0) {
          ++mixed;
          ADD_FAILURE() << "round " << round << ": the library stamped for " << account << " holds machine "
                        << machine["id"];
        }
    }
    if (auto submitted = core::scan_state::load(f.app).submitted_for;
        submitted && this_computer_at[submitted->profile_id] != submitted->machine_id) {
      ++mixed;
      ADD_FAILURE() << "round " << round << ": the scan state submitted for " << submitted->profile_id
                    << " names machine " << submitted->machine_id;
    }
  };

  std::atomic<bool> done{false};
  std::thread syncs([&] {
    while (!done) (void)library::sync_from_db(f.app);
  });
  std::thread scans([&] {
    while (!done) (void)scan();
  });
  for (int round = 0; round < 100 && mixed < 5; ++round) {
    auto signed_in = api::auth_login(f.app, emails[round % 2], kPassword);
    ASSERT_TRUE(signed_in) << signed_in.error();
    check_stores(round);
  }
  done = true;
  syncs.join();
  scans.join();
  check_stores(100);
  EXPECT_EQ(mixed, 0);

  // The account signed in last is shown its own library, and only it.
  const std::string now = core::auth_store::load(f.app).profile.value().id;
  ASSERT_TRUE(library::sync_from_db(f.app));
  auto shown = core::from_text<core::cache::CacheData>(core::cache::load_local_cache(f.app).value().text());
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_FALSE(shown->machines.empty());
  for (const auto& machine : shown->machines) EXPECT_EQ(machines_of[now].count(machine.id), 1u);
}

}  // namespace
