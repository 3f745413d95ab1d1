/*
 * Spawns the service with a pipe on each of its two outputs and waits for the first line of
 * standard output, which gives the address. A thread then gathers standard error into a list of
 * lines, which code_for searches and waits on under a mutex. Faults and recorded requests go over
 * HTTP to the service's control paths. Stopping ends the process first, which closes its end of
 * the pipe and so lets the thread finish.
 */
#pragma once
// The stand-in cloud service (varnoth-cloud) run as a child process for one test: on a free
// port of 127.0.0.1 with its state in a folder of the test, the e-mail codes it writes to its
// standard error collected, and its control interface at hand.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace test {

class CloudStandin {
 public:
  // `extra` holds further options of the command line (such as "--delay-ms", "50").
  explicit CloudStandin(const std::filesystem::path& data, const std::optional<std::string>& admin = std::nullopt,
                        const std::vector<std::string>& extra = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Port 0 lets the system pick a free port, so tests can run side by side; the printed line
    // tells which one it was.
    std::vector<std::string> args = {VARNOTH_CLOUD_STANDIN, "--listen", "127.0.0.1:0", "--data", data.string()};
    if (admin) args.insert(args.end(), {"--admin", *admin});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so they are taken only after its last
    // insertion.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made as 1 and 2 stay open across the exec, while O_CLOEXEC closes the original
    // pipe ends there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start the stand-in");

    std::string line = read_line(out[0]);
    ::close(out[0]);
    const std::string prefix = "cloud stand-in listening on ";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("the stand-in did not start: " + line);
    url_ = line.substr(prefix.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    // The descriptor is captured by value because `err` ends with the constructor; collect closes
    // it.
    err_reader_ = std::thread([this, fd = err[0]] { collect(fd); });
  }

  ~CloudStandin() { stop(); }

  // May be called by a test before the destructor does so again: pid_ is -1 by then and the second
  // call returns at once. Lines already collected stay readable.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Joined after the process has ended, since collect runs until the pipe reports end of file.
    if (err_reader_.joinable()) err_reader_.join();
  }

  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // The code most recently issued for the address and purpose (waits up to five seconds).
  std::string code_for(const std::string& email, const std::string& purpose) {
    const std::string head = "code for " + email + " (" + purpose + "): ";
    std::unique_lock lock(mutex_);
    std::string found;
    // The condition is tested before any waiting, so a code that has already arrived is returned
    // at once. The search runs from the newest line back.
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->rfind(head, 0) == 0) {
          found = it->substr(head.size());
          return true;
        }
      return false;
    });
    if (found.empty()) throw std::runtime_error("no code for " + email);
    return found;
  }

  // Returns a copy, as the reader thread may still be adding lines.
  std::vector<std::string> stderr_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Scripts a fault: {"method":..., "path":..., "status":..., "body":..., "delay_ms":..., "drop_after":..., "times":...}.
  void fault(const nlohmann::json& script) { control().Post("/__control/faults", script.dump(), "application/json"); }
  void clear_faults() { control().Delete("/__control/faults"); }

  // The requests the service received: [{"method","target","headers","body"}].
  nlohmann::json requests() {
    // A failed request gives an empty array, just like a service that received nothing.
    auto res = control().Get("/__control/requests");
    return res ? nlohmann::json::parse(res->body) : nlohmann::json::array();
  }
  void clear_requests() { control().Delete("/__control/requests"); }

 private:
  httplib::Client control() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    return client;
  }

  // Returns the text up to the first newline, or what came so far at end of file or after ten
  // seconds; the constructor puts such a text in its error message.
  static std::string read_line(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Waits at most 100 ms at a time so that the deadline is checked even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // A read may hold several lines or stop within one: from "ab\ncd" it stores "ab" and keeps "cd"
  // until its newline comes.
  void collect(int fd) {
    std::string partial;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        {
          // The lock is released before the notification, so a woken code_for can take it straight
          // away.
          std::lock_guard lock(mutex_);
          lines_.push_back(partial.substr(0, nl));
        }
        arrived_.notify_all();
        partial.erase(0, nl + 1);
      }
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  std::string url_;
  int port_ = 0;
  std::thread err_reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Guarded by mutex_: the reader thread appends while the test's thread searches or copies.
  std::vector<std::string> lines_;
};

}  // namespace test
