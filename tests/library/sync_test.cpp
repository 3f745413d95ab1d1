// Library synchronisation driven through the command table and the router, against the
// stand-in cloud service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "api/scan.h"
#include "app/commands.h"
#include "app/router.h"
#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "library/fixture.h"
#include "library/account.h"

namespace {

using core::Json;

// Only the name and bundle vary; the fixed "EQ" category is looked for again after a
// synchronisation.
core::ScanPluginItem item(const std::string& name, const std::string& bundle) {
  core::ScanPluginItem i;
  i.name = name;
  i.vendor = "Vendor";
  i.type = "fx";
  i.categories = std::vector<std::string>{"EQ"};
  i.bundle_identifier = bundle;
  return i;
}

class Sync : public testing::Test {
 protected:
  Sync() {
    ::setenv("Varnoth_API_BASE_URL", cloud_.url().c_str(), 1);
    // The commands read the saved sign-in, and submit() uses token_. A test that changes account
    // must therefore update both.
    core::AuthState signed_in = test::signed_up(cloud_, "ada@example.test");
    token_ = *signed_in.token;
    account_ = signed_in.profile->id;
    // A constructor cannot use gtest's ASSERT_ macros, so a failed save is only recorded here.
    EXPECT_TRUE(core::auth_store::save(app_, signed_in).ok());
  }
  ~Sync() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  // The command's answer: its JSON on success, {"error": text} on failure.
  Json call(const std::string& name, const Json& args = Json::object()) {
    // The callback refers to this local promise, so the function must wait for the answer before
    // it returns. Commands without a result answer JSON null, which the tests compare with
    // Json(nullptr).
    std::promise<core::Result<core::JsonText>> answer;
    router_.dispatch(name, args, [&](core::Result<core::JsonText> r) { answer.set_value(std::move(r)); });
    auto r = answer.get_future().get();
    if (!r) return Json{{"error", r.error()}};
    return Json::parse(r.value().text());
  }

  int submit(const std::string& name, const std::string& model, const std::vector<core::ScanPluginItem>& items) {
    auto result = api::scan_submit_full(token_, name, model, items, true);
    // The message is guarded because error() applies only to a failed result. On failure the
    // caller gets 0 as the machine id.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? result->machineId : 0;
  }

  // The raw text of the file, so that a test can tell whether it was rewritten with anything
  // different.
  std::string cache_file() { return test::read_file(*core::cache::cache_path(app_)); }

  // Order matters in these members: cloud_ is given a folder under the fixture's directory, app_
  // refers into the fixture, and router_ is built from table_ and app_.
  test::AppFixture fixture_;
  test::CloudStandin cloud_{fixture_.dir / "cloud"};
  const core::App& app_ = fixture_.app;
  core::CommandTable table_ = app::command_table();
  app::Router router_{table_, app_};
  std::string token_;
  std::string account_;  // the signed-in profile's id
};

TEST_F(Sync, RegistersThisMachineAndRebuildsEveryMachineFromTheService) {
  EXPECT_EQ(call("sync_from_db")["machines"], Json::array());
  // With no machine registered the id is null, not 0.
  EXPECT_EQ(call("check_db_counts"), Json::parse(R"({"machine_id":null,"db_count":0,"db_machine_count":0})"));
  EXPECT_EQ(call("register_current_machine"), Json(nullptr));
  const Json counts = call("check_db_counts");
  ASSERT_TRUE(counts["machine_id"].is_number()) << counts;
  const int mine = counts["machine_id"].get<int>();
  EXPECT_EQ(counts["db_count"], 0);

  // Submitting under the name and model that registration used returns the same id, so a scan
  // joins the registered machine instead of adding a second one.
  EXPECT_EQ(submit("Studio", "Mac14,3", {item("Pro-Q", "com.ff.q"), item("Valhalla", "com.vh.room")}), mine);
  const int laptop = submit("Laptop", "MacBookAir10,1", {item("Pro-Q", "com.ff.q"), item("Serum", "com.xfer.serum")});
  // The two machines hold four plug-ins between them: db_count covers this machine's two, and
  // db_machine_count the machines.
  EXPECT_EQ(call("check_db_counts"), Json({{"machine_id", mine}, {"db_count", 2}, {"db_machine_count", 2}}));
  EXPECT_EQ(call("toggle_favorite_plugin", {{"name", "Pro-Q"}, {"add", true}}), Json(nullptr));
  core::PluginPaths recorded;
  // Recorded in the order VST3, Components; the formats come back sorted.
  recorded.paths["com.ff.q"] = {{"VST3", "/Library/Audio/Plug-Ins/VST3/Pro-Q.vst3"},
                                {"Components", "/Library/Audio/Plug-Ins/Components/Pro-Q.component"}};
  ASSERT_TRUE(core::plugin_paths::save(app_, recorded).ok());
  // Drops the events so far, so that the emptiness check below speaks for the synchronisation
  // alone.
  fixture_.sink.take();

  const Json library = call("sync_from_db");
  ASSERT_FALSE(library.contains("error")) << library;
  const Json saved = Json::parse(cache_file());
  EXPECT_EQ(saved["profile_id"], account_);  // kept for the account signed in
  EXPECT_EQ(library, saved);  // the answer is what was saved, with its account
  EXPECT_TRUE(fixture_.sink.take().empty());       // synchronisation emits no progress

  const Json& machines = library["machines"];
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_EQ(machines[0]["id"], mine);
  EXPECT_EQ(machines[0]["name"], "Studio");
  EXPECT_EQ(machines[1]["id"], laptop);
  auto names = [](const Json& m) {
    std::vector<std::string> out;
    for (const auto& p : m["plugins"]) out.push_back(p["name"]);
    return out;
  };
  EXPECT_EQ(names(machines[0]), (std::vector<std::string>{"Pro-Q", "Valhalla"}));
  EXPECT_EQ(names(machines[1]), (std::vector<std::string>{"Pro-Q", "Serum"}));
  const Json& proq = machines[0]["plugins"][0];
  EXPECT_EQ(proq["machine_id"], mine);
  EXPECT_EQ(proq["is_favorite"], true);
  EXPECT_EQ(proq["formats"], Json::parse(R"(["Components","VST3"])"));
  EXPECT_EQ(proq["categories"], Json::parse(R"(["EQ"])"));
  // Favourites go by plug-in name, so marking Pro-Q once marks it on both machines. Recorded paths
  // do not carry over in this way.
  EXPECT_EQ(machines[1]["plugins"][0]["is_favorite"], true);
  EXPECT_EQ(machines[1]["plugins"][0]["formats"], Json::parse(R"(["VST3"])"));  // another machine
  EXPECT_EQ(machines[1]["plugins"][1]["is_favorite"], false);

  // A removed machine is gone from the next rebuild.
  EXPECT_EQ(call("delete_machine", {{"machineId", laptop}}), Json(nullptr));
  const Json after = call("sync_from_db");
  ASSERT_EQ(after["machines"].size(), 1u);
  EXPECT_EQ(after["machines"][0]["id"], mine);
  // Deleting the same machine twice is an error the second time, not a silent success.
  EXPECT_EQ(call("delete_machine", {{"machineId", laptop}}), Json({{"error", "Machine not found"}}));
}

TEST_F(Sync, AFailedMachineFetchFailsTheRebuildAndLeavesTheCacheAlone) {
  submit("Studio", "Mac14,3", {item("Pro-Q", "com.ff.q")});
  submit("Laptop", "MacBookAir10,1", {item("Serum", "com.xfer.serum")});
  // This good run writes the cache file that both failures below must leave as it is.
  ASSERT_FALSE(call("sync_from_db").contains("error"));
  const std::string before = cache_file();

  // The fault is set for a single request, so one machine's list fails while the other's can
  // succeed. That is enough to fail the whole rebuild, with the service's own error text.
  cloud_.fault({{"method", "GET"}, {"path", "/plugins"}, {"status", 500}, {"body", R"({"error":"plugins unavailable"})"},
                {"times", 1}});
  EXPECT_EQ(call("sync_from_db"), Json({{"error", "plugins unavailable"}}));
  EXPECT_EQ(cache_file(), before);

  cloud_.fault({{"method", "GET"}, {"path", "/machines"}, {"status", 502}, {"body", "<html>bad gateway</html>"},
                {"times", 1}});
  // The body is HTML with no error field to quote, so the message is made from the status instead.
  EXPECT_EQ(call("sync_from_db"), Json({{"error", "HTTP 502 Bad Gateway"}}));
  EXPECT_EQ(cache_file(), before);
}

TEST_F(Sync, FavouritesHiddenEntriesAndNotesRoundTrip) {
  EXPECT_EQ(call("hidden_list"), Json::array());
  EXPECT_EQ(call("hidden_add", {{"bundleIdentifier", "local:00ff00ff00ff00ff"}}), Json(nullptr));
  // The answer counts new entries only: of the three given, one is hidden already and "com.a"
  // appears twice, which leaves 1. The list keeps the order in which entries were added.
  EXPECT_EQ(call("hidden_add_bulk", {{"bundleIdentifiers", {"com.a", "local:00ff00ff00ff00ff", "com.a"}}}), 1);
  EXPECT_EQ(call("hidden_list"), Json::parse(R"(["local:00ff00ff00ff00ff","com.a"])"));
  EXPECT_EQ(call("hidden_remove", {{"bundleIdentifier", "local:00ff00ff00ff00ff"}}), Json(nullptr));
  EXPECT_EQ(call("hidden_list"), Json::parse(R"(["com.a"])"));
  // An empty list is accepted and adds nothing.
  EXPECT_EQ(call("hidden_add_bulk", {{"bundleIdentifiers", Json::array()}}), 0);

  // The slash and space in the key must come back unchanged in the list below.
  EXPECT_EQ(call("user_note_set", {{"bundleIdentifier", "com.a/b c"}, {"notes", "Use on the bus"}}), Json(nullptr));
  EXPECT_EQ(call("user_note_set", {{"bundleIdentifier", "com.b"}, {"notes", "x"}}), Json(nullptr));
  EXPECT_EQ(call("user_note_set", {{"bundleIdentifier", "com.b"}}), Json(nullptr));  // no text: removed
  EXPECT_EQ(call("user_notes_list"), Json::parse(R"({"com.a/b c":"Use on the bus"})"));

  // The name holds a slash and a space because it becomes part of a request path when it is marked
  // as a favourite.
  submit("Studio", "Mac14,3", {item("A/B C", "com.abc")});
  EXPECT_EQ(call("toggle_favorite_plugin", {{"name", "A/B C"}, {"add", true}}), Json(nullptr));
  EXPECT_EQ(call("sync_from_db")["machines"][0]["plugins"][0]["is_favorite"], true);
  EXPECT_EQ(call("toggle_favorite_plugin", {{"name", "A/B C"}, {"add", false}}), Json(nullptr));
  EXPECT_EQ(call("sync_from_db")["machines"][0]["plugins"][0]["is_favorite"], false);

  bool encoded = false;
  // Sent raw, the slash would split the name into two path segments. It must go out as %2F and the
  // space as %20; one such request is enough.
  for (const auto& r : cloud_.requests()) encoded |= r["target"] == "/favorites/A%2FB%20C";
  EXPECT_TRUE(encoded);
}

TEST_F(Sync, WithoutASignInOrWithBadArgumentsNothingIsSent) {
  ASSERT_TRUE(core::auth_store::clear(app_).ok());
  // The fixture's sign-up has already reached the service, so the log is emptied to let the last
  // check cover these commands only.
  cloud_.clear_requests();
  // The arguments are all valid, so the missing sign-in is what refuses each command. Even the
  // empty bulk add, which answers 0 when signed in, must fail here.
  const std::pair<const char*, Json> commands[] = {
      {"sync_from_db", Json::object()},
      {"register_current_machine", Json::object()},
      {"check_db_counts", Json::object()},
      {"delete_machine", {{"machineId", 1}}},
      {"toggle_favorite_plugin", {{"name", "x"}, {"add", true}}},
      {"hidden_list", Json::object()},
      {"hidden_add", {{"bundleIdentifier", "x"}}},
      {"hidden_remove", {{"bundleIdentifier", "x"}}},
      {"hidden_add_bulk", {{"bundleIdentifiers", Json::array()}}},
      {"user_notes_list", Json::object()},
      {"user_note_set", {{"bundleIdentifier", "x"}, {"notes", nullptr}}},
  };
  for (const auto& [name, args] : commands) EXPECT_EQ(call(name, args), Json({{"error", "Not authenticated"}})) << name;
  // Still signed out, yet the argument error is the one reported: arguments are checked before the
  // sign-in. The text "3" is not converted to a number.
  EXPECT_EQ(call("delete_machine", {{"machineId", "3"}}),
            Json({{"error", "invalid args `machineId` for command `delete_machine`: invalid type: string \"3\", "
                            "expected i32"}}));
  // One more than the largest signed 32-bit integer, 2147483647: the type is right but the range
  // is not, and the message says so.
  EXPECT_EQ(call("delete_machine", {{"machineId", 2147483648LL}}),
            Json({{"error", "invalid args `machineId` for command `delete_machine`: invalid value: integer "
                            "`2147483648`, expected i32"}}));
  EXPECT_TRUE(cloud_.requests().empty());
  // A refused synchronisation must not leave even an empty cache file behind.
  EXPECT_FALSE(std::filesystem::exists(*core::cache::cache_path(app_)));
}

// As one account the page holds its library; another account signs in and synchronises; the
// first account's copy, handed back late with an edit, is refused: the account signed in is
// answered its own library, still saved under it. Its own library handed back is kept.
TEST_F(Sync, ALateLibraryOfAnAccountSignedOutSinceIsNeverAnsweredToTheNext) {
  submit("Studio", "Mac14,3", {item("Pro-Q", "com.ff.q")});
  const Json ada = call("sync_from_db");
  ASSERT_EQ(ada["profile_id"], account_) << ada;
  EXPECT_EQ(call("load_local_cache"), ada);

  const std::string password = "correct horse battery";
  test::sign_up(cloud_, "bea@example.test", password);
  // Signing in through the command replaces the saved account, while the cache file still holds
  // the first account's library.
  const Json bea = call("auth_login", {{"email", "bea@example.test"}, {"password", password}});
  ASSERT_TRUE(bea.contains("id")) << bea;
  // submit() would otherwise go on using the first account's token and add the laptop to the wrong
  // library.
  token_ = core::auth_store::load(app_).token.value();
  submit("Laptop", "MacBookAir10,1", {item("Serum", "com.xfer.serum")});
  const Json hers = call("sync_from_db");
  ASSERT_EQ(hers["profile_id"], bea["id"]) << hers;

  // The copy keeps the first account's profile_id, and the edit makes it differ from anything
  // saved, so a wrongly accepted copy would show.
  Json late = ada;
  late["machines"][0]["plugins"][0]["is_favorite"] = true;
  EXPECT_EQ(call("persist_cache", {{"data", late}}),
            Json({{"error", "The library belongs to another account and was not saved"}}));
  // The refusal must leave both the answer and the file with the second account's library.
  EXPECT_EQ(call("load_local_cache"), hers);
  EXPECT_EQ(Json::parse(cache_file())["profile_id"], bea["id"]);

  Json edited = hers;
  edited["machines"][0]["plugins"][0]["is_favorite"] = true;
  // The same kind of edit is accepted under the right profile_id, which shows that the refusal
  // above was about the account and not the change.
  EXPECT_EQ(call("persist_cache", {{"data", edited}}), Json(nullptr));
  EXPECT_EQ(call("load_local_cache"), edited);
}

}  // namespace
