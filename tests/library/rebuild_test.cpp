/*
 * Runs library::build_cache_via_api against a scripted HTTP server and checks the library it
 * builds, the scan_progress events it emits and the errors it returns. The fixture points an
 * environment variable at the server, and a test sets up its replies before starting a rebuild.
 * The first four tests call the rebuild directly. The last two dispatch it through a command table
 * and router, and hold plug-in replies back on a condition variable to see how fetches share
 * threads with commands.
 */
#include "library/rebuild.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>

#include "api/scripted_server.h"
#include "app/router.h"
#include "core/plugin_paths.h"
#include "library/fixture.h"

namespace {

using E = std::pair<std::string, std::string>;

// The doubled braces are fmt's escape for literal ones. Names go in unescaped, so they must hold
// no quotes or backslashes.
std::string machine(int id, const std::string& name, const std::string& model) {
  return fmt::format(R"({{"id":{},"name":"{}","model":"{}","createdAt":"2026-01-01","pluginsCount":0}})", id, name,
                     model);
}
// The last placeholder has no quotes of its own because the value may be a bare null: an empty
// `bundle` gives "bundleIdentifier":null, and "com.ff.q" brings its quotes with it.
std::string plugin(int id, int machine_id, const std::string& name, const std::string& bundle = "") {
  std::string b = bundle.empty() ? "null" : "\"" + bundle + "\"";
  return fmt::format(R"({{"id":{},"machineId":{},"name":"{}","type":"fx","bundleIdentifier":{}}})", id, machine_id,
                     name, b);
}
// Events are compared as plain strings, so the key order and the lack of spaces here are part of
// what the tests require.
std::string progress(int current, int total, const std::string& name) {
  return fmt::format(R"({{"current":{},"total":{},"name":"{}","status":"refreshing"}})", current, total, name);
}

class Rebuild : public testing::Test {
 protected:
  // server_ is already constructed when this body runs, so its port is known. The variable belongs
  // to the whole process, which is why the destructor removes it before the next test.
  Rebuild() { ::setenv("Varnoth_API_BASE_URL", server_.url().c_str(), 1); }
  ~Rebuild() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  // Answers GET /plugins?machineId=ID from `lists`, after `delay_ms` for the given machine.
  void serve_plugins(std::map<std::string, std::pair<int, std::string>> lists) {
    // `lists` is captured by copy: the handler runs later on a server thread, when the parameter
    // is gone. Nothing changes the copy, so concurrent requests read it without a lock.
    server_.on("GET", "/plugins", [lists](const httplib::Request& req, httplib::Response& res) {
      auto found = lists.find(req.get_param_value("machineId"));
      // Leaving a machine out of `lists` is how a test makes that one machine's fetch fail with a
      // known message.
      if (found == lists.end()) {
        res.status = 404;
        res.set_content(R"({"error":"no such machine"})", "application/json");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(found->second.first));
      res.set_content(found->second.second, "application/json");
    });
  }

  // Without progress the rebuild gets a null pointer in place of the app to report to, and the
  // sink is then expected to stay empty.
  core::Result<core::cache::CacheData> rebuild(bool with_progress = true) {
    return library::build_cache_via_api("tok", with_progress ? &app_ : nullptr, app_);
  }

  test::ScriptedServer server_;
  // Must stay above app_, which is a reference into it.
  test::AppFixture fixture_;
  const core::App& app_ = fixture_.app;
};

TEST_F(Rebuild, BuildsEveryMachineInServerOrderWithFavouritesAndThisComputersFormats) {
  // The ids come as 3, 1, 2, so a result sorted by id would fail the order checks below. All three
  // machines share a name, and only machine 1 has another model.
  server_.reply("GET", "/machines", 200,
                "[" + machine(3, "Studio", "Mac14,3") + "," + machine(1, "Studio", "MacBookPro18,1") + "," +
                    machine(2, "Studio", "Mac14,3") + "]");
  // A repeated name must do no harm, and "pro-l" must not match the plug-in "Pro-L".
  server_.reply("GET", "/favorites", 200, R"({"names":["Pro-Q","pro-l","Pro-Q"]})");
  // The first machine answers last: results are still taken in list order.
  serve_plugins({
      {"3", {300, "[" + plugin(30, 3, "Pro-Q", "com.ff.q") + "," + plugin(31, 3, "Pro-L", "com.ff.l") + "," +
                      plugin(32, 3, "Loose") + "," + plugin(33, 3, "Empty", "com.empty") + "]"}},
      {"1", {0, "[" + plugin(10, 1, "Pro-Q", "com.ff.q") + "]"}},
      {"2", {0, "[" + plugin(20, 2, "Pro-L", "com.ff.l") + "]"}},
  });
  core::PluginPaths recorded;
  // VST3 is listed twice and out of order: the formats expected below are sorted and free of
  // repeats. The other plug-ins of machine 3 have no recorded path, no bundle identifier or an
  // empty list, and each falls back to VST3 alone.
  recorded.paths["com.ff.q"] = {{"VST3", "/a.vst3"}, {"Components", "/a.component"}, {"VST3", "/b.vst3"},
                                {"Extra", "/Library/x"}};
  recorded.paths["com.empty"] = {};
  ASSERT_TRUE(core::plugin_paths::save(app_, recorded).ok());

  auto library = rebuild();
  ASSERT_TRUE(library.ok()) << library.error();
  // The total is 0 until the machine list is known. Then comes one event per machine, and the
  // saving step repeats 3 of 3.
  EXPECT_EQ(fixture_.sink.take(),
            (std::vector<E>{{"scan_progress", progress(0, 0, "Обновление каталога…")},
                            {"scan_progress", progress(1, 3, "Загружено 1/3")},
                            {"scan_progress", progress(2, 3, "Загружено 2/3")},
                            {"scan_progress", progress(3, 3, "Загружено 3/3")},
                            {"scan_progress", progress(3, 3, "Сохранение кэша…")}}));

  const auto& machines = library->machines;
  ASSERT_EQ(machines.size(), 3u);
  EXPECT_EQ(machines[0].id, 3);
  EXPECT_EQ(machines[1].id, 1);
  EXPECT_EQ(machines[1].model, "MacBookPro18,1");
  EXPECT_EQ(machines[2].id, 2);
  const auto& mine = machines[0].plugins;
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[0].formats, (std::vector<std::string>{"Components", "Extra", "VST3"}));
  EXPECT_TRUE(mine[0].is_favorite);
  EXPECT_FALSE(mine[1].is_favorite);  // "pro-l" differs in case
  EXPECT_EQ(mine[1].formats, (std::vector<std::string>{"VST3"}));
  EXPECT_EQ(mine[2].formats, (std::vector<std::string>{"VST3"}));
  EXPECT_EQ(mine[3].formats, (std::vector<std::string>{"VST3"}));
  // Same name, other model: not this computer, though the favourite marks it.
  EXPECT_EQ(machines[1].plugins[0].formats, (std::vector<std::string>{"VST3"}));
  EXPECT_TRUE(machines[1].plugins[0].is_favorite);
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(library->synced_at, now);
  // Adding 5 on the left instead of subtracting on the right keeps the unsigned arithmetic from
  // wrapping. Together the two checks allow a time at most five seconds old.
  EXPECT_GE(library->synced_at + 5, now);
}

TEST_F(Rebuild, AnAccountWithoutMachinesRequestsNoPlugins) {
  server_.reply("GET", "/machines", 200, "[]");
  // Favourites fail here, yet the rebuild must succeed: their failure is not fatal.
  server_.reply("GET", "/favorites", 500, "");
  serve_plugins({});
  auto library = rebuild();
  ASSERT_TRUE(library.ok()) << library.error();
  EXPECT_TRUE(library->machines.empty());
  EXPECT_EQ(fixture_.sink.take(), (std::vector<E>{{"scan_progress", progress(0, 0, "Обновление каталога…")},
                                                  {"scan_progress", progress(0, 0, "Сохранение кэша…")}}));
  // rfind with position 0 can match only at the start, so it returns 0 exactly when the target
  // begins with "/plugins".
  for (const auto& r : server_.requests()) EXPECT_NE(r.target.rfind("/plugins", 0), 0u) << r.target;
}

TEST_F(Rebuild, FailuresOfTheMachineListOrOfOneMachineFailTheRebuild) {
  server_.reply("GET", "/machines", 200,
                "[" + machine(1, "A", "m") + "," + machine(2, "B", "m") + "," + machine(3, "C", "m") + "]");
  server_.on("GET", "/favorites", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("down", "text/plain");
  });
  // Machine 2 has no entry and gets the 404. Results are taken in list order, so progress stops at
  // 1 of 3 although machine 3 has a good reply, and the error is machine 2's, not the 503 of the
  // favourites.
  serve_plugins({{"1", {0, "[" + plugin(1, 1, "X") + "]"}}, {"3", {0, "[]"}}});
  EXPECT_EQ(rebuild().error(), "no such machine");
  EXPECT_EQ(fixture_.sink.take(), (std::vector<E>{{"scan_progress", progress(0, 0, "Обновление каталога…")},
                                                  {"scan_progress", progress(1, 3, "Загружено 1/3")}}));
}

TEST_F(Rebuild, TheMachineListErrorIsReportedAfterBothListsHaveAnswered) {
  server_.reply("GET", "/machines", 401, R"({"error":"Token expired"})");
  server_.on("GET", "/favorites", [](const httplib::Request&, httplib::Response& res) {
    // Slower than the 401, so a rebuild that gave up on the first error would return before this
    // reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res.set_content(R"({"names":[]})", "application/json");
  });
  EXPECT_EQ(rebuild(false).error(), "Token expired");
  EXPECT_EQ(server_.requests().size(), 2u);  // both were answered before the rebuild returned
  EXPECT_TRUE(fixture_.sink.take().empty());
}

// Two rebuilds running as commands on a runtime of two workers: every worker waits for a
// rebuild's fetches, which must therefore not need a worker to run.
core::Result<core::cache::CacheData> rebuild_command(const core::App& app) {
  return library::build_cache_via_api("tok", nullptr, app);
}

TEST_F(Rebuild, FetchesRunAtOnceWithoutNeedingAFreeWorker) {
  constexpr int kMachines = 4;
  std::string list = "[";
  for (int i = 1; i <= kMachines; ++i) list += (i > 1 ? "," : "") + machine(i, "M", "m");
  server_.reply("GET", "/machines", 200, list + "]");
  server_.reply("GET", "/favorites", 200, R"({"names":[]})");
  // Each plug-in request waits (up to 5 s) until all of one rebuild's requests are in flight.
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0, most = 0;
  server_.on("GET", "/plugins", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    // `most` is the highest number of requests seen waiting together, and it never falls.
    most = std::max(most, ++in_flight);
    cv.notify_all();
    // The test is on `most`, not `in_flight`: the first handler to leave lowers `in_flight` to 3,
    // and a handler waking after it would wait on in vain. If four requests never meet, the time
    // limit lets the replies go and the last check fails instead of the test hanging.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return most >= kMachines; });
    --in_flight;
    res.set_content("[]", "application/json");
  });

  core::CommandTable table;
  table.add("rebuild", core::Runs::Async, rebuild_command);
  app::Router router(table, app_);
  std::promise<core::Result<core::JsonText>> first, second;
  router.dispatch("rebuild", core::Json::object(), [&](core::Result<core::JsonText> r) { first.set_value(std::move(r)); });
  router.dispatch("rebuild", core::Json::object(), [&](core::Result<core::JsonText> r) { second.set_value(std::move(r)); });
  // Taking the futures after dispatch loses nothing: a promise keeps a value set before its future
  // is asked for.
  auto a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(a.get().ok());
  EXPECT_TRUE(b.get().ok());
  EXPECT_GE(most, kMachines);
}


// Does no work of its own, so the time it takes to answer is time spent waiting for a thread.
core::Result<int> ping_command(const core::App&) { return 1; }

// An account of 2,000 machines whose plug-in lists are slow to come: the rebuild's fetches
// must not take every thread that commands run on, so that an unrelated command still
// answers at once meanwhile.
TEST_F(Rebuild, ManySlowMachinesLeaveRoomForOtherCommands) {
  constexpr int kMachines = 2000;
  std::string list = "[";
  for (int i = 1; i <= kMachines; ++i) list += (i > 1 ? "," : "") + machine(i, "M" + std::to_string(i), "m");
  server_.reply("GET", "/machines", 200, list + "]");
  server_.reply("GET", "/favorites", 200, R"({"names":[]})");
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int arrived = 0;
  server_.on("GET", "/plugins", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // `released` stays true once set, so requests that arrive later pass straight through.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    res.set_content("[]", "application/json");
  });
  auto release = [&] {
    // Setting the flag under the lock means a handler cannot miss the wake-up between testing it
    // and going to sleep.
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  };

  core::CommandTable table;
  table.add("rebuild", core::Runs::Async, rebuild_command);
  table.add("ping", core::Runs::Async, ping_command);
  app::Router router(table, app_);
  std::promise<core::Result<core::JsonText>> rebuilt, pinged;
  router.dispatch("rebuild", core::Json::object(), [&](core::Result<core::JsonText> r) { rebuilt.set_value(std::move(r)); });
  {
    // The inner block gives the mutex back before the sleep below; holding it would stop further
    // handlers from being counted.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived > 0; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every fetch the rebuild starts is under way
  auto asked = std::chrono::steady_clock::now();
  router.dispatch("ping", core::Json::object(), [&](core::Result<core::JsonText> r) { pinged.set_value(std::move(r)); });
  auto ping = pinged.get_future();
  // The outcome is stored, not asserted, so that release() runs whether or not the ping was in
  // time.
  bool answered = ping.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  release();
  EXPECT_TRUE(answered) << "an unrelated command waited " << waited.count() << " ms behind the rebuild";

  auto done = rebuilt.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto library = done.get();
  ASSERT_TRUE(library.ok()) << library.error();
  // The last machine of the list is present, so the rebuild went through all 2,000.
  EXPECT_NE(library->text().find("\"M2000\""), std::string::npos);
  // A late ping still writes to `pinged` by reference, so the test must not leave before it has
  // answered.
  ping.wait();
}

}  // namespace
