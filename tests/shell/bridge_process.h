#pragma once
// The real executable in bridge mode as a child process of a test, with its home and data
// folders in the test's folder and the cloud service at the given base URL.

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace test {

class Bridge {
 public:
  // `env` holds further NAME='VALUE' words for the executable's environment; they win over
  // the defaults. The executable starts in the home folder.
  Bridge(const test::TempDir& home, const std::string& base_url, const std::string& env = "") {
    std::string command = "cd '" + home.path().string() + "' && echo $$ && exec env VARNOTH_BRIDGE_TOKEN=account-token " +
                          "Varnoth_API_BASE_URL='" + base_url + "' HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
                          (home / "data").string() + "' " + env + " '" + VARNOTH_EXE "' --bridge 127.0.0.1:0 2>&1";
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
  pid_t pid() const { return pid_; }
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

// The bridge's event stream, collected from the moment it is connected: one JSON text per
// event, as {"event": NAME, "payload": VALUE}.
class EventStream {
 public:
  explicit EventStream(int port) : state_(std::make_shared<State>()) {
    std::thread([state = state_, port] {
      httplib::Client stream("127.0.0.1", port);
      stream.set_read_timeout(120);
      stream.Get("/events?token=account-token", [state](const char* data, size_t size) {
        std::lock_guard lock(state->mutex);
        state->buffer.append(data, size);
        std::size_t end;
        while ((end = state->buffer.find("\n\n")) != std::string::npos) {
          std::string block = state->buffer.substr(0, end);
          state->buffer.erase(0, end + 2);
          if (block.rfind("data: ", 0) == 0) state->events.push_back(block.substr(6));
          if (block == ": connected") state->connected = true;
        }
        state->changed.notify_all();
        return !state->done;
      });
    }).detach();  // ends with the bridge's stream
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(10), [this] { return state_->connected; });
  }
  ~EventStream() {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
  }

  // The events received so far, emptied.
  std::vector<std::string> take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->events, {});
  }
  // Waits until an event holding `text` arrived (at most ten seconds).
  bool wait_for(const std::string& text) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : state_->events)
        if (e.find(text) != std::string::npos) return true;
      return false;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string buffer;
    std::vector<std::string> events;
    bool connected = false;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace test
