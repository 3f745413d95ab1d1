/*
 * Checks the cloud API functions against an HTTP server running in the test process: the exact
 * JSON and headers they send, and which replies they accept or turn into an error text. The
 * fixture puts the server's address in the environment before a test body runs. A test then
 * scripts a reply with answer(), calls an api function, and reads the recorded request back
 * through last(). Bodies are compared as whole strings, so key order and the absence of extra keys
 * are part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/account.h"
#include "api/client.h"
#include "api/scan.h"
#include "api/scripted_server.h"

namespace {

class OperationsTest : public testing::Test {
 protected:
  // Members are built before this body runs, so server_ is already listening and its port is known
  // when url() is read.
  OperationsTest() { ::setenv("Varnoth_API_BASE_URL", server_.url().c_str(), 1); }
  ~OperationsTest() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  // Every request to `path` answers `status` with `body`.
  void answer(const std::string& method, const std::string& path, int status, std::string body) {
    // Indexing creates a null pointer for a route seen for the first time, and that null is what
    // marks it as fresh. It has to be tested before the reply is stored.
    auto& reply = replies_[method + " " + path];
    bool fresh = !reply;
    reply = std::make_shared<std::pair<int, std::string>>(status, std::move(body));
    // A route gets one handler for the whole test, because httplib runs the first handler that
    // matches and a second one would never be reached. Later calls only swap the stored reply,
    // which lets a loop script a new body for each case.
    if (fresh) {
      // The handler keeps a pointer to the map's slot, not to the reply, so it reads whatever was
      // stored last. Adding other routes does not move std::map elements, so the pointer stays
      // valid.
      server_.on(method, path, [slot = &replies_[method + " " + path]](const httplib::Request&, httplib::Response& res) {
        res.status = (*slot)->first;
        res.set_content((*slot)->second, "application/json");
      });
    }
  }
  // Returns a copy, since requests() itself hands out a temporary copy. At least one request must
  // have been recorded, and a request to a route without a handler is not recorded.
  test::Recorded last() { return server_.requests().back(); }

  test::ScriptedServer server_;
  std::map<std::string, std::shared_ptr<std::pair<int, std::string>>> replies_;
};

// The six numbers all differ, so a reply field read into the wrong member would show.
constexpr const char* kScanResult = R"({"machineId":7,"added":1,"updated":2,"removed":3,"total":4,"hiddenRemoved":5})";

TEST_F(OperationsTest, SubmissionBodiesAreSnakeCaseWithOnlyTheKeysOfTheirMode) {
  answer("POST", "/plugins/scan-submit", 200, kScanResult);
  // Only name and type are set; the other fields go out as explicit nulls, unlike the uninstall
  // body, which drops a missing name.
  core::ScanPluginItem bare{.name = "Bare", .type = "fx"};
  core::ScanPluginItem full{"Diva", "u-he", "https://u-he.com", "a@u-he.com", "1.4", "instrument",
                            std::vector<std::string>{"Synth", "Analog"}, "com.u-he.Diva"};

  auto result = api::scan_submit_full("tok", "Studio", "Mac14,3", {}, false);
  ASSERT_TRUE(result.ok()) << result.error();
  // Full mode carries prune and no removed_bundle_ids; incremental mode below does the reverse. An
  // empty plug-in list is still sent as [].
  EXPECT_EQ(last().body, R"({"machine":{"name":"Studio","model":"Mac14,3"},"plugins":[],"mode":"full","prune":false})");
  EXPECT_EQ(last().header("Authorization"), "Bearer tok");
  EXPECT_EQ(last().header("Content-Type"), "application/json");
  // Replies use camelCase keys although this request uses snake_case.
  EXPECT_EQ(result->machineId, 7);
  EXPECT_EQ(result->hiddenRemoved, 5);

  ASSERT_TRUE(api::scan_submit_full("tok", "S", "M", {full, bare}, true).ok());
  EXPECT_EQ(last().body,
            R"({"machine":{"name":"S","model":"M"},"plugins":[)"
            R"({"name":"Diva","vendor":"u-he","vendor_url":"https://u-he.com","vendor_email":"a@u-he.com","version":"1.4","type":"instrument","categories":["Synth","Analog"],"bundle_identifier":"com.u-he.Diva"},)"
            R"({"name":"Bare","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"type":"fx","categories":null,"bundle_identifier":null}],)"
            R"("mode":"full","prune":true})");

  ASSERT_TRUE(api::scan_submit_incremental("tok", "S", "M", {}, {}).ok());
  EXPECT_EQ(last().body, R"({"machine":{"name":"S","model":"M"},"plugins":[],"mode":"incremental","removed_bundle_ids":[]})");

  ASSERT_TRUE(api::scan_submit_incremental("tok", "S", "M", {bare}, {"b.two", "a.one", "b.two"}).ok());
  // Removed ids go out as given, neither sorted nor stripped of duplicates. The searched text runs
  // to the closing brace, so it also shows that no key follows the list.
  EXPECT_NE(last().body.find(R"("mode":"incremental","removed_bundle_ids":["b.two","a.one","b.two"]})"), std::string::npos);
}

TEST_F(OperationsTest, UninstallBodyLeavesOutAMissingName) {
  answer("POST", "/plugins/uninstall", 200, R"({"removed":1,"favoriteRemoved":true,"hiddenRemoved":false})");
  auto result = api::uninstall_plugin("tok", 7, "com.x.y", std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(last().body, R"({"machineId":7,"bundleIdentifier":"com.x.y"})");
  EXPECT_TRUE(result->favoriteRemoved);
  // An empty name counts as present and is sent as "", while nullopt above removes the key. A
  // negative machine id is passed on without a range check.
  ASSERT_TRUE(api::uninstall_plugin("tok", -1, "com.x.y", std::string("")).ok());
  EXPECT_EQ(last().body, R"({"machineId":-1,"bundleIdentifier":"com.x.y","pluginName":""})");
}

TEST_F(OperationsTest, SubmissionAndUninstallRepliesAreReadStrictly) {
  // Unknown keys are ignored, and an array is read by position if it has all six values. A missing
  // key, a null, a repeated key, a fraction such as 2.0, or 2147483648, one more than a signed
  // 32-bit integer holds, makes the whole reply fail.
  struct Case {
    const char* body;
    bool ok;
  } submit_cases[] = {
      {kScanResult, true},
      {R"({"machineId":7,"added":1,"updated":2,"removed":3,"total":4,"hiddenRemoved":5,"extra":"x"})", true},
      {"[7,1,2,3,4,5]", true},
      {"[7,1,2,3,4]", false},
      {R"({"machineId":7,"added":1,"updated":2,"removed":3,"total":4,"hiddenRemoved":2.0})", false},
      {R"({"machineId":7,"added":1,"updated":2,"removed":3,"hiddenRemoved":5})", false},
      {R"({"machineId":2147483648,"added":1,"updated":2,"removed":3,"total":4,"hiddenRemoved":5})", false},
      {R"({"machineId":7,"added":null,"updated":2,"removed":3,"total":4,"hiddenRemoved":5})", false},
      {R"({"machineId":7,"machineId":7,"added":1,"updated":2,"removed":3,"total":4,"hiddenRemoved":5})", false},
  };
  for (const auto& c : submit_cases) {
    answer("POST", "/plugins/scan-submit", 200, c.body);
    auto result = api::scan_submit_incremental("tok", "S", "M", {}, {});
    EXPECT_EQ(result.ok(), c.ok) << c.body;
    // Whatever is wrong with the body, the caller gets this same text, which does not name the
    // field.
    if (!c.ok) {
      EXPECT_EQ(result.error(), "error decoding response body") << c.body;
    }
  }
  // The flags must be JSON booleans: 0 and 1 are refused in their place.
  Case uninstall_cases[] = {
      {R"({"removed":0,"favoriteRemoved":false,"hiddenRemoved":true,"x":1})", true},
      {"[1,false,false]", true},
      {R"({"removed":0,"favoriteRemoved":0,"hiddenRemoved":true})", false},
      {R"({"removed":0,"favoriteRemoved":false,"hiddenRemoved":1})", false},
  };
  for (const auto& c : uninstall_cases) {
    answer("POST", "/plugins/uninstall", 200, c.body);
    EXPECT_EQ(api::uninstall_plugin("tok", 1, "b", std::nullopt).ok(), c.ok) << c.body;
  }
  // With an error status, the message comes from the body's "error" key instead of the decoding
  // text.
  answer("POST", "/plugins/uninstall", 401, R"({"error":"Token expired"})");
  EXPECT_EQ(api::uninstall_plugin("tok", 1, "b", std::nullopt).error(), "Token expired");
}

TEST_F(OperationsTest, SignInReadsAnAuthResponseAndSendsTheLoginBody) {
  // The profile is given as an array here, read in the order id, email, role, status, createdAt,
  // so the fifth value ends up in createdAt.
  answer("POST", "/auth/login", 200,
         R"({"token":"t1","profile":["u1","a@b.c","USER","active","2024-01-01"],"x":1})");
  // The leading space, the capitals and the empty password reach the service unchanged; the client
  // neither trims nor validates them.
  auto result = api::login(" A@B.c", "");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->token, "t1");
  EXPECT_EQ(result->profile.createdAt, "2024-01-01");
  EXPECT_EQ(last().body, R"({"email":" A@B.c","password":""})");
  EXPECT_FALSE(last().has_header("Authorization"));

  answer("POST", "/auth/register", 200, R"({"token":"t1"})");
  EXPECT_EQ(api::register_account("a", "b").error(), "error decoding response body");
  EXPECT_EQ(last().target, "/auth/register");
  // The id must be a string: the number 42 fails the whole reply even though the other fields are
  // fine.
  answer("POST", "/auth/register", 200, R"({"token":"t1","profile":{"id":42,"email":"a","role":"r","status":"s","createdAt":"c"}})");
  EXPECT_EQ(api::register_account("a", "b").error(), "error decoding response body");
}

TEST_F(OperationsTest, EmailCodesAndResetSendTheirBodiesWithoutAToken) {
  struct Case {
    const char* body;
    const char* verified;  // "true", "false" or the error
  } verify_cases[] = {
      {R"({"verified":false})", "false"},
      {R"({"verified":true,"x":1})", "true"},
      {"[true]", "true"},
      {"{}", "error decoding response body"},
      {R"({"verified":"true"})", "error decoding response body"},
      {R"({"verified":null})", "error decoding response body"},
  };
  for (const auto& c : verify_cases) {
    answer("POST", "/auth/email-verification/verify", 200, c.body);
    auto result = api::verify_code("a@b.c", "register", "12 34");
    // Folds both outcomes into one string to compare with the table: {"verified":false} succeeds
    // and gives "false", while {} fails and gives the error text.
    std::string got = result.ok() ? (*result ? "true" : "false") : result.error();
    EXPECT_EQ(got, c.verified) << c.body;
  }
  EXPECT_EQ(last().body, R"({"email":"a@b.c","purpose":"register","code":"12 34"})");

  // These two calls ignore what the reply holds, but it must be JSON, so even null and [] count as
  // success.
  for (const char* body : {"{}", "null", "[]"}) {
    answer("POST", "/auth/email-verification/request", 200, body);
    answer("POST", "/auth/password-reset/confirm", 200, body);
    EXPECT_TRUE(api::request_code("a@b.c", "").ok()) << body;
    EXPECT_TRUE(api::reset_password("a@b.c", "new pw").ok()) << body;
  }
  EXPECT_EQ(last().body, R"({"email":"a@b.c","newPassword":"new pw"})");
  // An empty body is not JSON, so it is an error even with 204, the status that means there is no
  // content.
  for (int status : {200, 204}) {
    answer("POST", "/auth/email-verification/request", status, "");
    EXPECT_EQ(api::request_code("a@b.c", "register").error(), "error decoding response body") << status;
  }
  EXPECT_EQ(last().body, R"({"email":"a@b.c","purpose":"register"})");
  answer("POST", "/auth/password-reset/confirm", 400, R"({"error":"Code expired"})");
  EXPECT_EQ(api::reset_password("a", "b").error(), "Code expired");
  // When an error reply is not JSON, the text falls back to the status code and its standard
  // reason phrase.
  answer("POST", "/auth/password-reset/confirm", 500, "<html>oops</html>");
  EXPECT_EQ(api::reset_password("a", "b").error(), "HTTP 500 Internal Server Error");
  // Goes over each request of this test, including those whose replies were errors.
  for (const auto& r : server_.requests()) EXPECT_FALSE(r.has_header("Authorization")) << r.target;
}

TEST_F(OperationsTest, PreferencePatchCarriesOnlyTheGivenKeys) {
  answer("PATCH", "/profile/settings", 200, R"({"clipboardEnabled":true,"clipboardFormat":"name"})");
  struct Case {
    // Both members are optional, and an unset one is left out of the body instead of being sent as
    // null. With neither set, the request still goes out with {} as its body; an empty format
    // string counts as set.
    api::UserSettingsPatch patch;
    const char* body;
  } cases[] = {
      {{}, "{}"},
      {{false, std::nullopt}, R"({"clipboardEnabled":false})"},
      {{std::nullopt, "name"}, R"({"clipboardFormat":"name"})"},
      {{true, ""}, R"({"clipboardEnabled":true,"clipboardFormat":""})"},
  };
  for (const auto& c : cases) {
    auto result = api::save_user_settings("tok", c.patch);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().body, c.body);
  }

  // Reading is stricter than patching: both keys must be there and not null, while an unknown key
  // such as theme is ignored.
  struct Reply {
    const char* body;
    bool ok;
  } replies[] = {
      {R"({"clipboardEnabled":false,"clipboardFormat":"vendor_name","theme":"dark"})", true},
      {R"([true,"name"])", true},
      {R"({"clipboardEnabled":false})", false},
      {R"({"clipboardEnabled":false,"clipboardFormat":null})", false},
  };
  for (const auto& r : replies) {
    // The method is part of the key in replies_, so this GET gets a handler of its own beside the
    // PATCH on the same path.
    answer("GET", "/profile/settings", 200, r.body);
    auto result = api::get_user_settings("tok");
    EXPECT_EQ(result.ok(), r.ok) << r.body;
    if (!r.ok) {
      EXPECT_EQ(result.error(), "error decoding response body");
    }
  }
}

TEST_F(OperationsTest, VersionCheckReadsTheBodyWhateverTheStatus) {
  struct Case {
    int status;
    const char* body;
    // The status plays no part in the outcome: a 503 with a full body succeeds, and a 404 with
    // {"error":"x"} gives the decoding error, not "x".
    const char* answer;  // the compact answer or the error
  } cases[] = {
      {200, R"({"version":"1.2.0","downloadUrl":"https://d/x.dmg"})",
       R"({"version":"1.2.0","downloadUrl":"https://d/x.dmg","uploadedAt":null})"},
      {200, R"({"version":"1.2.0","downloadUrl":"https://d","uploadedAt":null,"notes":"n"})",
       R"({"version":"1.2.0","downloadUrl":"https://d","uploadedAt":null})"},
      {200, R"(["1.2.0","https://d","2024-05-01T10:00:00Z"])",
       R"({"version":"1.2.0","downloadUrl":"https://d","uploadedAt":"2024-05-01T10:00:00Z"})"},
      {200, R"({"version":"1.2.0"})", "error decoding response body"},
      {404, R"({"error":"x"})", "error decoding response body"},
      {503, R"({"version":"9","downloadUrl":"u","uploadedAt":"t"})", R"({"version":"9","downloadUrl":"u","uploadedAt":"t"})"},
  };
  for (const auto& c : cases) {
    answer("GET", "/version", c.status, c.body);
    auto result = api::get_app_version();
    // Writing the answer back as JSON checks all its fields at once, and shows that a missing
    // uploadedAt and a null one both end up as null.
    std::string got = result.ok() ? core::to_compact(core::to_json(*result)) : result.error();
    EXPECT_EQ(got, c.answer) << c.status << " " << c.body;
    EXPECT_FALSE(last().has_header("Authorization"));
  }
}

}  // namespace
