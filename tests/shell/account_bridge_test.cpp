// One account flow driven over the automation bridge of the real executable, against the
// stand-in cloud service: sign-up with an e-mail code, the stored sign-in, sign-out, a refused
// sign-in.

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"
#include "shell/bridge_process.h"

namespace {

// The test runs one account's flow in order, and each step needs what the one before it left
// behind. A code exists only once it was requested, and it is verified before registration. The
// profile that registration returns is then compared with what auth_load and the file on disk
// hold.
TEST(AccountOverBridge, SignUpSignOutAndARefusedSignIn) {
  test::TempDir home;
  test::CloudStandin cloud(home / "cloud");
  test::Bridge bridge(home, cloud.url());
  ASSERT_NE(bridge.port(), 0) << bridge.first_line();

  EXPECT_EQ(bridge.invoke("auth_request_code", R"({"email":"gus@example.com","purpose":"register"})"), R"({"ok":null})");
  std::string code = cloud.code_for("gus@example.com", "register");
  EXPECT_EQ(bridge.invoke("auth_verify_code", R"({"email":"gus@example.com","purpose":"register","code":")" + code + "\"}"),
            R"({"ok":true})");
  std::string registered = bridge.invoke("auth_register", R"({"email":"gus@example.com","password":"gus password"})");
  auto answer = core::parse_json(registered);
  ASSERT_TRUE(answer.ok() && answer->contains("ok")) << registered;
  const core::Json profile = (*answer)["ok"];
  EXPECT_EQ(profile["email"], "gus@example.com");

  auto loaded = *core::parse_json(bridge.invoke("auth_load"));
  EXPECT_EQ(loaded["ok"]["profile"], profile);
  EXPECT_TRUE(loaded["ok"]["token"].is_string());
  // The file is read from disk rather than through the bridge, because auth_load has just returned
  // a token and this must show that the file does not hold it.
  auto file = *core::parse_json(test::read_file(home / "data" / "com.Varnoth.desktop" / "auth.json"));
  EXPECT_TRUE(file["token"].is_null());
  EXPECT_EQ(file["profile"], profile);

  EXPECT_EQ(bridge.invoke("auth_logout"), R"({"ok":null})");
  EXPECT_EQ(bridge.invoke("auth_load"), R"({"ok":{"token":null,"profile":null}})");
  EXPECT_EQ(bridge.invoke("auth_login", R"({"email":"gus@example.com","password":"nope"})"),
            R"({"error":"Invalid email or password"})");
  // Asked after the refused sign-in, so it also shows that a failed attempt leaves no session
  // behind.
  EXPECT_EQ(bridge.invoke("get_user_settings"), R"({"error":"Not authenticated"})");
}

}  // namespace
