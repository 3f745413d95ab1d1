// The stand-in cloud service as a process: its accounts, its token check, its inventory
// counts, its state across restarts and the faults and log of its control interface.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api/account.h"
#include "api/client.h"
#include "api/scan.h"
#include "library/service.h"
#include "support/cloud_standin.h"
#include "support/raw_http.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// The service is started on a fresh folder before any test body runs, and the API client finds it
// through the environment variable. That variable belongs to the whole process, so it is unset
// again when the test ends.
class StandinTest : public testing::Test {
 protected:
  // Members are built before this body runs, so cloud_ already exists when its URL is read.
  StandinTest() { point_at(cloud_); }
  ~StandinTest() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  // The last argument lets setenv replace a value already set, which the restart test needs to
  // move from one service to the next. setenv copies the text, so the temporary string from url()
  // may go.
  static void point_at(test::CloudStandin& cloud) { ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1); }

  // Signs up `email` with a code read from the service's standard error: the token.
  std::string sign_up(test::CloudStandin& cloud, const std::string& email, const std::string& password) {
    EXPECT_TRUE(api::request_code(email, "register").ok());
    // Two things can go wrong here: ok() tells that the call was answered, and the bool inside
    // tells whether the code matched.
    auto verified = api::verify_code(email, "register", cloud.code_for(email, "register"));
    EXPECT_TRUE(verified.ok() && *verified);
    auto auth = api::register_account(email, password);
    EXPECT_TRUE(auth.ok()) << auth.error();
    // EXPECT does not leave the function, so a failed registration is turned into an empty token
    // here instead of being dereferenced.
    return auth.ok() ? auth->token : "";
  }

  // Declared before cloud_, which takes its path: the folder is made first and is removed after
  // the service object is gone.
  test::TempDir data_;
  test::CloudStandin cloud_{data_.path()};
};

TEST_F(StandinTest, AccountsNeedAVerifiedAddressAndTheRightPassword) {
  EXPECT_EQ(api::register_account("ann@example.com", "long enough").error(), "Email not verified");
  ASSERT_TRUE(api::request_code("ann@example.com", "register").ok());
  std::string code = cloud_.code_for("ann@example.com", "register");
  EXPECT_EQ(code.size(), 6u);
  // The wrong code must differ from the real one, which could itself be 000000; then 111111 is
  // sent. A mismatch is a successful call that holds false, not an error, and it does not use up
  // the right code.
  EXPECT_EQ(*api::verify_code("ann@example.com", "register", code == "000000" ? "111111" : "000000"), false);
  EXPECT_EQ(*api::verify_code("ann@example.com", "register", code), true);
  auto auth = api::register_account("ann@example.com", "long enough");
  ASSERT_TRUE(auth.ok()) << auth.error();
  EXPECT_EQ(auth->profile.email, "ann@example.com");
  EXPECT_EQ(auth->profile.role, "USER");
  EXPECT_EQ(auth->token.size(), 64u);

  EXPECT_EQ(api::register_account("ann@example.com", "long enough").error(), "Email already registered");
  EXPECT_EQ(api::login("ann@example.com", "wrong password").error(), "Invalid email or password");
  auto again = api::login("ann@example.com", "long enough");
  ASSERT_TRUE(again.ok());
  // Signing in again opens a second session with its own token. Both belong to the same account,
  // as the equal profile ids show.
  EXPECT_NE(again->token, auth->token);
  EXPECT_EQ(api::get_profile(again->token)->id, auth->profile.id);

  // Logging out ends the session of the token passed, while the one from registration goes on
  // working.
  EXPECT_TRUE(api::logout(again->token).ok());
  EXPECT_EQ(api::get_profile(again->token).error(), "Unauthorized");
  EXPECT_TRUE(api::get_profile(auth->token).ok());
  EXPECT_EQ(api::get_user_settings("not a token").error(), "Unauthorized");
}

TEST_F(StandinTest, PasswordResetNeedsAFreshProofAndEndsEverySession) {
  std::string token = sign_up(cloud_, "bo@example.com", "first password");
  // sign_up has already verified this address, but for "register". That proof does not count for a
  // password reset, which needs a code of its own purpose.
  EXPECT_EQ(api::reset_password("bo@example.com", "second password").error(), "Email not verified");
  ASSERT_TRUE(api::request_code("bo@example.com", "password-reset").ok());
  ASSERT_TRUE(*api::verify_code("bo@example.com", "password-reset", cloud_.code_for("bo@example.com", "password-reset")));
  EXPECT_TRUE(api::reset_password("bo@example.com", "second password").ok());
  // The first reset used up the proof, so a second one is refused until a new code is verified.
  EXPECT_EQ(api::reset_password("bo@example.com", "third password").error(), "Email not verified");
  // This token was issued before the reset, so a session opened with the old password does not
  // outlive it.
  EXPECT_EQ(api::get_profile(token).error(), "Unauthorized");
  EXPECT_EQ(api::login("bo@example.com", "first password").error(), "Invalid email or password");
  EXPECT_TRUE(api::login("bo@example.com", "second password").ok());
}

TEST_F(StandinTest, KeepsItsStateAcrossRestartsAndNamesItsAdministrator) {
  std::string token = sign_up(cloud_, "cy@example.com", "cy password");
  ASSERT_TRUE(api::save_user_settings(token, {false, "vendor_name"}).ok());
  // The first process has to be gone before another one opens the same data folder.
  cloud_.stop();

  // The second argument names the administrator's address. The account was made while no
  // administrator was named, so the role must come from this start and not from the sign-up.
  test::CloudStandin restarted(data_.path(), "cy@example.com");
  // The new process has its own URL, and the client would otherwise still call the stopped one.
  point_at(restarted);
  // The token dates from before the restart, so sessions are kept on disk as well as accounts and
  // settings.
  auto profile = api::get_profile(token);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->role, "ADMIN");
  auto settings = api::get_user_settings(token);
  EXPECT_FALSE(settings->clipboardEnabled);
  EXPECT_EQ(settings->clipboardFormat, "vendor_name");
}

TEST_F(StandinTest, CountsWhatASubmissionChanges) {
  std::string token = sign_up(cloud_, "di@example.com", "di password");
  // The fields go by position: name, vendor, vendor URL, one left unset here, version, type,
  // categories and identifier.
  core::ScanPluginItem a{"A", "V", std::nullopt, std::nullopt, "1.0", "fx", std::nullopt, "com.v.a"};
  core::ScanPluginItem b{"B", "V", std::nullopt, std::nullopt, "1.0", "instrument", std::vector<std::string>{"Synth"}, "com.v.b"};

  // An empty list still registers the machine, and later submissions with the same machine
  // arguments must come back to the same id.
  auto first = api::scan_submit_full(token, "Studio", "Mac14,3", {}, false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->total, 0);
  auto full = api::scan_submit_full(token, "Studio", "Mac14,3", {a, b}, true);
  EXPECT_EQ(full->machineId, first->machineId);
  EXPECT_EQ(full->added, 2);
  a.version = "1.1";
  // The service holds A 1.0 and B. A arrives as 1.1, which counts as one update, and com.v.b is
  // listed for removal, which leaves a total of 1.
  auto incremental = api::scan_submit_incremental(token, "Studio", "Mac14,3", {a}, {"com.v.b"});
  EXPECT_EQ(incremental->updated, 1);
  EXPECT_EQ(incremental->removed, 1);
  EXPECT_EQ(incremental->total, 1);
  // The service now holds A alone and the full list holds B alone. With the last argument true,
  // what the list lacks is dropped: one added, one removed.
  auto pruned = api::scan_submit_full(token, "Studio", "Mac14,3", {b}, true);
  EXPECT_EQ(pruned->added, 1);
  EXPECT_EQ(pruned->removed, 1);

  auto uninstall = api::uninstall_plugin(token, pruned->machineId, "com.v.b", std::string("B"));
  ASSERT_TRUE(uninstall.ok()) << uninstall.error();
  EXPECT_EQ(uninstall->removed, 1);
  std::string other = sign_up(cloud_, "ed@example.com", "ed password");
  // The machine exists but belongs to the first account. Another account gets the same answer as
  // for a machine that does not exist, so the id gives nothing away.
  EXPECT_EQ(api::uninstall_plugin(other, pruned->machineId, "com.v.b", std::nullopt).error(), "Machine not found");
}

// GETs are answered side by side while submissions write; each list read is whole, and texts
// that need escaping come back as they were submitted.
TEST_F(StandinTest, AnswersPluginListsSideBySideWhileSubmissionsWrite) {
  std::string token = sign_up(cloud_, "fay@example.com", "fay password");
  // The space after each hex escape is needed: C++ takes as many hex digits as follow, so "\x07d"
  // would be read as one longer escape.
  const std::string odd = "Quote \" back \\ tab \t line \n bell \x07 del \x7F é 🎛";
  std::vector<core::ScanPluginItem> items;
  // This item goes first in the list because the checks at the end look for it with front().
  items.push_back({odd, std::nullopt, "https://v.example/\u2028", std::nullopt, std::nullopt, "instrument",
                   std::vector<std::string>{"Fx", odd}, "com.v.odd"});
  // With the odd item this makes 301 plugins, the size each reader expects.
  for (int i = 0; i < 300; ++i)
    items.push_back({"P" + std::to_string(i), "V", std::nullopt, std::nullopt, "1.0", "fx", std::nullopt,
                     "com.v.p" + std::to_string(i)});
  auto submitted = api::scan_submit_full(token, "Studio", "Mac14,3", items, true);
  ASSERT_TRUE(submitted.ok()) << submitted.error();

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int round = 0; round < 20; ++round) {
      // The versions change but the identifiers do not, so even a pruning submission leaves the
      // count at 301. A reader that sees another number has read a half-written list.
      auto changed = items;
      for (auto& item : changed) item.version = "2." + std::to_string(round);
      if (!api::scan_submit_full(token, "Studio", "Mac14,3", changed, true).ok()) ++failures;
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r)
    readers.emplace_back([&] {
      // The check comes last so that a reader started after the writer has finished still reads
      // once.
      do {
        auto plugins = library::service::get_plugins(token, submitted->machineId);
        if (!plugins || plugins->size() != items.size()) ++failures;
      } while (writing);
    });
  // The writer goes first because the readers loop until it clears the flag.
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);

  auto plugins = library::service::get_plugins(token, submitted->machineId);
  ASSERT_TRUE(plugins.ok()) << plugins.error();
  const core::cache::Plugin& first = plugins->front();
  EXPECT_EQ(first.name, odd);
  EXPECT_EQ(first.vendor, std::nullopt);
  EXPECT_EQ(first.vendor_url, "https://v.example/\u2028");
  EXPECT_EQ(first.categories, (std::vector<std::string>{"Fx", odd}));
  // Rounds run from 0 to 19, so the last one written is 2.19.
  EXPECT_EQ(first.version, "2.19");
  EXPECT_EQ(first.plugin_type, "instrument");
}

TEST_F(StandinTest, PlaysScriptedFaultsAndLogsWhatItReceived) {
  // With "times" at 1 the scripted answer is used up by one request, and the next call reaches the
  // real route again. The client reports the undecodable body, not the status 503.
  cloud_.fault({{"method", "GET"}, {"path", "/version"}, {"status", 503}, {"body", "<html>down</html>"}, {"times", 1}});
  EXPECT_EQ(api::get_app_version().error(), "error decoding response body");
  EXPECT_TRUE(api::get_app_version().ok());

  cloud_.fault({{"method", "GET"}, {"path", "/version"}, {"drop_after", 10}, {"times", 1}});
  EXPECT_EQ(api::get_app_version().error(), "request or response body error");

  // Without "times" the fault stays in force until clear_faults, after which the same login gets
  // the service's own refusal.
  cloud_.fault({{"method", "POST"}, {"path", "/auth/login"}, {"status", 200}, {"body", ""}});
  EXPECT_EQ(api::login("x@y.z", "p").error(), "error decoding response body");
  cloud_.clear_faults();
  EXPECT_EQ(api::login("x@y.z", "p").error(), "Invalid email or password");

  auto start = std::chrono::steady_clock::now();
  cloud_.fault({{"method", "GET"}, {"path", "/version"}, {"delay_ms", 300}, {"times", 1}});
  EXPECT_TRUE(api::get_app_version().ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  EXPECT_EQ(api::request<core::Json>(api::Method::Get, "/no/such/route").error(), "Not Found");
  auto log = cloud_.requests();
  // Seven API calls were made: three for the version, two logins, the delayed version and the
  // unknown route. The first login is therefore entry 3, and calls to the control interface are
  // not among the entries.
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(log[3]["target"], "/auth/login");
  EXPECT_EQ(log[3]["body"], R"({"email":"x@y.z","password":"p"})");
  EXPECT_EQ(log[3]["headers"]["User-Agent"], "Varnoth/0.1.0 (macOS)");
  EXPECT_EQ(log.back()["target"], "/no/such/route");
  cloud_.clear_requests();
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST(StandinCommandLine, ListensOnLoopbackOnly) {
  test::TempDir data;
  std::string command = std::string(VARNOTH_CLOUD_STANDIN) + " --listen 0.0.0.0:0 --data " + data.path().string() +
                        " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

// A test that ends as soon as the service has started must not wait for it forever: the
// stop signal may come before the service's accept loop runs.
TEST(StandinCommandLine, StopsOnASignalRightAfterItStarts) {
  for (int i = 0; i < 20; ++i) {
    test::TempDir data;
    test::CloudStandin cloud(data.path());
    ASSERT_EQ(::kill(cloud.pid(), SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; ended == 0 && std::chrono::steady_clock::now() < deadline;) {
      // With WNOHANG the call returns 0 while the process runs and its pid once it has ended, so
      // the loop can watch the deadline.
      ended = ::waitpid(cloud.pid(), &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(2ms);
    }
    if (ended == 0) ::kill(cloud.pid(), SIGKILL);
    ASSERT_EQ(ended, cloud.pid()) << "run " << i << " did not stop on SIGTERM";
    // A process killed by the signal itself would fail WIFEXITED: the service must catch SIGTERM
    // and exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A test's tear-down or scripts/run.sh must not wait out a scripted delay: the stop ends the
// request it holds and the service is gone within seconds.
TEST(StandinCommandLine, StopsWithinSecondsWhileADelayHoldsARequest) {
  test::TempDir data;
  test::CloudStandin cloud(data.path());
  cloud.fault({{"method", "GET"}, {"path", "/version"}, {"delay_ms", 600000}});
  int held_status = 0;
  std::string held_body;
  std::thread client([&] {
    httplib::Client c("127.0.0.1", cloud.port());
    // The client's 900 s are longer than the scripted 600 s, so the client does not give up first
    // and the stop is what ends the request.
    c.set_read_timeout(std::chrono::seconds(900));
    if (auto held = c.Get("/version")) {
      held_status = held->status;
      held_body = held->body;
    }
  });
  // The service logs a request before it waits.
  for (int i = 0; i < 500 && cloud.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(cloud.requests().empty());

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(cloud.pid(), SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  // The loop waits longer than the 10 s allowed below, so a slow stop is reported with its time
  // and told apart from one that never comes.
  while (ended == 0 && std::chrono::steady_clock::now() - asked < 30s) {
    ended = ::waitpid(cloud.pid(), &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(5ms);
  }
  const auto took = std::chrono::steady_clock::now() - asked;
  // This comes before the join: killing a service that still runs closes its connection, and the
  // client thread is released.
  if (ended == 0) ::kill(cloud.pid(), SIGKILL);
  // The client thread writes held_status and held_body, so they may be read only after this join.
  client.join();
  ASSERT_EQ(ended, cloud.pid()) << "still running 30 s after SIGTERM";
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(held_status, 503);
  EXPECT_EQ(held_body, R"({"error":"the service is stopping"})");
}

TEST_F(StandinTest, RefusesHostileBodiesAndKeepsItsLogBounded) {
  httplib::Client client("127.0.0.1", cloud_.port());
  client.set_read_timeout(30);
  // Both bodies are well-formed JSON nested 100,000 levels deep. A parser that calls itself for
  // each level could run out of stack on them.
  const std::string deep_array = std::string(100'000, '[') + std::string(100'000, ']');
  std::string deep_object;
  for (int i = 0; i < 100'000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(100'000, '}');
  for (const std::string& body : {deep_array, deep_object}) {
    auto res = client.Post("/auth/login", body, "application/json");
    // A crashed service shows up as no response at all, which is told apart here from a wrong
    // status.
    ASSERT_TRUE(res) << "the service went down";
    EXPECT_EQ(res->status, 400);
  }
  EXPECT_EQ(api::get_profile("not a token").error(), "Unauthorized") << "the service still answers";

  // A gzip body of 1 MB that inflates to 1 GiB is refused once it passes the body limit.
  const long before = test::peak_memory_kib(cloud_.pid());
  const std::string bomb = test::gzip_bomb(1024);
  test::RawConnection raw(cloud_.port());
  ASSERT_TRUE(raw.send("POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Connection: close\r\nContent-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(bomb.size()) + "\r\n\r\n"));
  // The answer may come before the whole body is sent: it is read meanwhile.
  std::thread body([&raw, &bomb] { raw.send(bomb); });
  const std::string answer = raw.read_answer(60s);
  ::shutdown(raw.fd(), SHUT_RDWR);
  // The shutdown above makes a send that is still blocked return, so this join ends even if the
  // service stopped reading early.
  body.join();
  EXPECT_EQ(test::RawConnection::status_of(answer), 413) << answer;
  // Peak memory does not fall when memory is freed, so a short burst during inflation is still
  // seen. The growth allowed is 100 MiB, far below the 1 GiB of the inflated body.
  const long after = test::peak_memory_kib(cloud_.pid());
  EXPECT_LT(after - before, 100 * 1024) << "peak memory grew from " << before << " KiB to " << after << " KiB";

  // Many large requests: the log keeps the latest ones, each body cut.
  cloud_.clear_requests();
  // Each body is 102,400 bytes. Cut to 64 KiB, 600 of them would still take 37.5 MiB, more than
  // the 33 MiB allowed below, so old entries must be dropped too.
  const std::string large(100 << 10, 'x');
  constexpr int kRequests = 600;
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(client.Post("/nowhere/" + std::to_string(i), large, "text/plain"));
  // The log is fetched directly, not through requests(), so that the size of the raw answer can be
  // measured.
  auto res = client.Get("/__control/requests");
  ASSERT_TRUE(res);
  EXPECT_LT(res->body.size(), 33u << 20);
  auto log = nlohmann::json::parse(res->body);
  ASSERT_GT(log.size(), 100u);
  EXPECT_LT(log.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(log.back()["target"], "/nowhere/" + std::to_string(kRequests - 1));
  for (const auto& entry : log) {
    EXPECT_EQ(entry["body"].get<std::string>().size(), 64u << 10);
    EXPECT_EQ(entry.value("truncated", false), true);
  }
}

}  // namespace
