#pragma once
// The whole command table, signed in with the token "tok" (kept in memory), against an
// in-process scripted server that stands for the cloud service.

#include <cstdlib>
#include <memory>
#include <string>

#include "api/scripted_server.h"
#include "core/auth_store.h"
#include "library/fixture.h"
#include "support/command_harness.h"

namespace test {

// One scripted reply to one command, and what the page receives: its JSON, or "error: ...".
struct ReplyCase {
  const char* command;
  const char* args;
  const char* method;
  const char* path;
  int status;
  const char* body;
  const char* answer;
};

class ScriptedCommands : public CommandHarness {
 protected:
  ScriptedCommands() {
    platform_.credentials = std::make_unique<MemoryCredentials>();
    ::setenv("Varnoth_API_BASE_URL", server_.url().c_str(), 1);
    core::AuthState signed_in;
    signed_in.token = "tok";
    EXPECT_TRUE(core::auth_store::save(app_, signed_in).ok());
  }
  ~ScriptedCommands() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  void sign_out() { EXPECT_TRUE(core::auth_store::clear(app_).ok()); }

  // Every request the server received since the last call.
  std::vector<Recorded> take_requests() {
    auto all = server_.requests();
    std::vector<Recorded> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // The one request that `command` sent: its method, target, token and body (null: none;
  // an empty body goes without a content type, any other as JSON).
  void expect_request(const std::string& command, const std::string& args, const char* method, const char* target,
                      const char* body) {
    auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u) << command << args;
    const auto& r = requests[0];
    EXPECT_EQ(r.method, method) << command << args;
    EXPECT_EQ(r.target, target) << command << args;
    EXPECT_EQ(r.header("Authorization"), "Bearer tok") << command << args;
    if (body == nullptr) {
      EXPECT_EQ(r.body, "") << command << args;
      EXPECT_FALSE(r.has_header("Content-Type")) << command << args;
    } else {
      EXPECT_EQ(r.body, body) << command << args;
      if (*body != '\0') {
        EXPECT_EQ(r.header("Content-Type"), "application/json") << command << args;
      } else {
        EXPECT_FALSE(r.has_header("Content-Type")) << command << args;
      }
    }
  }

  void check_reply(const ReplyCase& c) {
    ScriptedServer server;
    ::setenv("Varnoth_API_BASE_URL", server.url().c_str(), 1);
    server.reply(c.method, c.path, c.status, c.body);
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.body;
  }

  ScriptedServer server_;

 private:
  std::size_t seen_ = 0;
};

}  // namespace test
