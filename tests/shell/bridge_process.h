#pragma once
// The real executable in bridge mode as a child process of a test, with its home and data
// folders in the test's folder and the cloud service at the given base URL.

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/test_support.h"

namespace test {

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

  // A GET of the bridge's own routes with its token: status and body.
  std::pair<int, std::string> get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get(path.c_str(), {{"X-Bridge-Token", "account-token"}});
    return res ? std::pair{res->status, res->body} : std::pair{0, std::string()};
  }

 private:
  FILE* out_ = nullptr;
  pid_t pid_ = 0;
  int port_ = 0;
  std::string first_line_;
};

}  // namespace test
