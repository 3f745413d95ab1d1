// One account flow driven over the automation bridge of the real executable, against the
// stand-in cloud service: sign-up with an e-mail code, the stored sign-in, sign-out, a refused
// sign-in.

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <cstdio>
#include <regex>

#include "core/json.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

class Bridge {
 public:
  Bridge(const test::TempDir& home, const std::string& base_url) {
    std::string command = "echo $$; exec env VARNOTH_BRIDGE_TOKEN=account-token Varnoth_API_BASE_URL='" + base_url +
                          "' HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() + "' '" +
                          VARNOTH_EXE "' --bridge 127.0.0.1:0 2>&1";
    out_ = ::popen(command.c_str(), "r");
    char line[512];
    if (out_ && std::fgets(line, sizeof line, out_)) pid_ = std::atoi(line);
    if (out_ && std::fgets(line, sizeof line, out_)) first_line_ = line;
    std::smatch m;
    if (std::regex_search(first_line_, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) port_ = std::stoi(m[1]);
  }
  ~Bridge() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (out_) ::pclose(out_);
  }

  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }

  // The bridge's answer: {"ok": ...} or {"error": ...}.
  std::string invoke(const std::string& command, const std::string& args = "{}") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(40);
    auto res = client.Post("/invoke/" + command, {{"X-Bridge-Token", "account-token"}}, args, "application/json");
    return res ? res->body : "no answer";
  }

 private:
  FILE* out_ = nullptr;
  pid_t pid_ = 0;
  int port_ = 0;
  std::string first_line_;
};

TEST(AccountOverBridge, SignUpSignOutAndARefusedSignIn) {
  test::TempDir home;
  test::CloudStandin cloud(home / "cloud");
  Bridge bridge(home, cloud.url());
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
  auto file = *core::parse_json(test::read_file(home / "data" / "com.Varnoth.desktop" / "auth.json"));
  EXPECT_TRUE(file["token"].is_null());
  EXPECT_EQ(file["profile"], profile);

  EXPECT_EQ(bridge.invoke("auth_logout"), R"({"ok":null})");
  EXPECT_EQ(bridge.invoke("auth_load"), R"({"ok":{"token":null,"profile":null}})");
  EXPECT_EQ(bridge.invoke("auth_login", R"({"email":"gus@example.com","password":"nope"})"),
            R"({"error":"Invalid email or password"})");
  EXPECT_EQ(bridge.invoke("get_user_settings"), R"({"error":"Not authenticated"})");
}

}  // namespace
