// The real executable in bridge mode: start-up through app::run, the printed address and the
// commands of the application's own table.

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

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

struct Ended {
  int status = -1;
  std::string out, err;
};

// Runs `env ENV varnoth ARGS` to its end without a display (a window could not open), its
// standard output and standard error apart; one still running after 30 s is ended.
Ended run_to_end(const test::TempDir& home, const std::string& env, const std::string& args) {
  const std::string err = (home / "stderr").string();
  std::string command = "exec timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY " + env + " HOME='" + home.path().string() +
                        "' XDG_DATA_HOME='" + (home / "data").string() + "' '" VARNOTH_EXE "' " + args + " 2>'" + err +
                        "'";
  Ended e;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return e;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) e.out.append(chunk, n);
  e.status = ::pclose(out);
  e.err = test::read_file(err);
  return e;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The variables that the README's table says the program reads.
std::vector<std::string> readme_program_variables() {
  std::ifstream readme(std::filesystem::path(std::getenv("VARNOTH_TEST_FIXTURES")) / "../../README.md");
  std::vector<std::string> names;
  const std::regex row(R"(^\| (.*) \| (.*) \|.*\|$)"), name("`([A-Za-z_]+)`");
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || m[2].str().find("the program") == std::string::npos) continue;
    const std::string cell = m[1];
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) names.push_back((*it)[1]);
  }
  return names;
}

TEST(Run, HelpPrintsTheUsageAndAnUnknownArgumentExitsWithItWithoutAWindow) {
  test::TempDir home;
  const auto variables = readme_program_variables();
  ASSERT_GE(variables.size(), 10u);

  for (const char* help : {"--help", "-h"}) {
    Ended e = run_to_end(home, "", help);
    EXPECT_EQ(exit_code(e.status), 0) << help << ": " << e.err;
    EXPECT_EQ(e.out.rfind("Usage: varnoth [--bridge HOST:PORT]\n", 0), 0u) << e.out;
    EXPECT_NE(e.out.find("--bridge HOST:PORT  run without a window"), std::string::npos) << e.out;
    for (const auto& variable : variables) EXPECT_NE(e.out.find(variable), std::string::npos) << variable;
    EXPECT_EQ(e.err, "") << help;
  }
  const Ended help = run_to_end(home, "", "--help");

  struct Case {
    const char* args;
    const char* first_line;
  } cases[] = {
      {"--frobnicate", "varnoth: unknown option `--frobnicate`"},
      {"--bridge=127.0.0.1:0 -x", "varnoth: unknown option `-x`"},
      {"somewhere", "varnoth: unexpected argument `somewhere`"},
      {"--bridge", "varnoth: --bridge needs HOST:PORT"},
  };
  for (const auto& c : cases) {
    Ended e = run_to_end(home, "", c.args);
    EXPECT_EQ(exit_code(e.status), 2) << c.args << ": " << e.err;
    EXPECT_EQ(e.out, "") << c.args;
    EXPECT_EQ(e.err, std::string(c.first_line) + "\n\n" + help.out) << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(home / "data")) << "the program started";
}

// A layout root that names no folder ends the program at its start, naming it: no scan ever
// reports a missing tree as a machine without plug-ins.
TEST(Run, RefusesToStartWithALayoutRootThatIsNoFolder) {
  test::TempDir home;
  test::write_file(home / "a-file", "x");
  for (const std::string root : {(home / "missing").string(), (home / "a-file").string()}) {
    Ended e = run_to_end(home, "VARNOTH_LAYOUT_ROOT='" + root + "'", "--bridge 127.0.0.1:0");
    EXPECT_EQ(exit_code(e.status), 1) << root;
    EXPECT_EQ(e.out, "") << root;
    EXPECT_EQ(e.err, "varnoth: VARNOTH_LAYOUT_ROOT names no folder: `" + root + "`\n") << root;
  }
  EXPECT_FALSE(std::filesystem::exists(home / "missing"));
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
