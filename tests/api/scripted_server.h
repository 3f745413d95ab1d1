#pragma once
// An HTTP server on 127.0.0.1 inside the test process, with handlers the test gives and a
// record of every request it received.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct Recorded {
  std::string method;
  std::string target;
  httplib::Headers headers;
  std::string body;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ScriptedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ScriptedServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedServer() {
    server_.stop();
    thread_.join();
  }

  // Serves `path` (a pattern) for `method`, recording each request before the handler runs.
  void on(const std::string& method, const std::string& path, Handler handler) {
    auto recorded = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.target, req.headers, req.body});
      }
      handler(req, res);
    };
    if (method == "GET") server_.Get(path, recorded);
    else if (method == "POST") server_.Post(path, recorded);
    else if (method == "PUT") server_.Put(path, recorded);
    else if (method == "PATCH") server_.Patch(path, recorded);
    else if (method == "DELETE") server_.Delete(path, recorded);
  }

  // Answers `method` `path` with a fixed status and body.
  void reply(const std::string& method, const std::string& path, int status, std::string body) {
    on(method, path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Recorded> requests_;
};

}  // namespace test
