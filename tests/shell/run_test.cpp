// The real executable in bridge mode: start-up through app::run, the printed address and the
// commands of the application's own table.

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>

#include "support/test_support.h"

namespace {

struct Started {
  FILE* out = nullptr;
  pid_t pid = 0;
  std::string first_line;
};

// Runs `env ENV varnoth ARGS` with its data folders in `home`; reads the first line of its output.
Started start(const test::TempDir& home, const std::string& env, const std::string& args) {
  std::string command = "echo $$; exec env " + env + " HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
                        (home / "data").string() + "' '" VARNOTH_EXE "' " + args + " 2>&1";
  Started s;
  s.out = ::popen(command.c_str(), "r");
  char line[512];
  if (s.out && std::fgets(line, sizeof line, s.out)) s.pid = std::atoi(line);
  if (s.out && std::fgets(line, sizeof line, s.out)) s.first_line = line;
  return s;
}

// Ends the program (or, with `kill` false, waits for it to end) and returns its wait status.
int stop(Started& s, bool kill = true) {
  if (kill && s.pid > 0) ::kill(s.pid, SIGTERM);
  return s.out ? ::pclose(s.out) : -1;
}

TEST(Run, BridgeModePrintsItsAddressAndServesTheApplicationsCommands) {
  test::TempDir home;
  Started s = start(home, "VARNOTH_BRIDGE_TOKEN=test-token", "--bridge 127.0.0.1:0");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(s.first_line, m, std::regex(R"(bridge listening on http://127\.0\.0\.1:(\d+)/#token=test-token\n)")))
      << s.first_line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  client.set_read_timeout(20);
  auto settings = client.Post("/invoke/load_settings", {{"X-Bridge-Token", "test-token"}}, "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  EXPECT_EQ(settings->body.rfind(R"({"ok":{"viewMode":)", 0), 0u) << settings->body;
  auto unknown = client.Post("/invoke/set_plugin_description", {{"X-Bridge-Token", "test-token"}}, "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"error":"Command set_plugin_description not found"})");
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
  stop(s);
}

TEST(Run, BridgeModeMakesARandomTokenAndRefusesOtherThanLoopback) {
  test::TempDir home;
  Started random = start(home, "-u VARNOTH_BRIDGE_TOKEN", "--bridge 127.0.0.1:0");
  EXPECT_TRUE(std::regex_match(random.first_line, std::regex(R"(bridge listening on http://127\.0\.0\.1:\d+/#token=[0-9a-f]{32}\n)")))
      << random.first_line;
  stop(random);

  Started open = start(home, "", "--bridge 0.0.0.0:0");
  EXPECT_EQ(open.first_line, "the bridge listens on loopback addresses only, not `0.0.0.0`\n");
  int status = stop(open, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

}  // namespace
