#pragma once
// The stand-in cloud service: its state in a data folder (one SQLite file), real accounts
// with salted password hashes and random bearer tokens, the faults that tests script and
// the log of the requests it received. Each area of the service adds its routes through
// `on`, which logs the request, applies a scripted fault and runs the handler under the
// service's lock: GETs (which only read) share it, every other request holds it alone.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "database.h"

namespace standin {

using Json = nlohmann::ordered_json;
using httplib::Request;
using httplib::Response;

struct Account {
  std::int64_t id = 0;
  std::string email;
  std::string role;
  std::string status;
  std::string created_at;

  // The profile as the service answers it.
  Json profile() const;
};

// A scripted answer for one method and path. Without `status` the real handler answers,
// after the delay; `drop_after` cuts the connection after that many bytes of the body.
struct Fault {
  std::string method;
  std::string path;
  std::optional<int> status;
  std::string body;
  httplib::Headers headers;
  int delay_ms = 0;
  std::optional<std::size_t> drop_after;
  std::optional<int> times;  // none: until the faults are cleared
};

class Service {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  Service(httplib::Server& server, const std::filesystem::path& data_dir, std::optional<std::string> admin_email);

  // Serves `pattern` for `method`; the handler runs under the service's lock (shared for a GET).
  void on(const std::string& method, const std::string& pattern, Handler handler);
  // Routes that bypass the log and the faults (the control interface).
  void on_control(const std::string& method, const std::string& pattern, Handler handler);

  // Every request of `on` routes waits this long before it is answered (outside the lock).
  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // The service stops: every request held by a delay, and every one that comes later, is
  // answered 503 at once and its connection closed.
  void stop();

  // The calling thread's connection to the service's database (each thread has its own, so
  // that GETs read side by side).
  Database& db();
  const std::optional<std::string>& admin_email() const { return admin_email_; }

  // The account of the request's bearer token; otherwise answers 401 and gives none.
  std::optional<Account> authenticate(const Request& req, Response& res);
  // A new session for the account: the token (only its hash is stored).
  std::string open_session(std::int64_t account_id);
  std::optional<Account> find_account(const std::string& email);

  // The request body as a JSON object; otherwise answers 400 and gives none.
  static std::optional<Json> object_body(const Request& req, Response& res);
  // A path's decimal id (an optional minus sign, at most 11 characters), or none.
  static std::optional<std::int64_t> parse_id(const std::string& text);

  // Faults and the request log, for the control interface.
  void add_fault(Fault fault);
  void clear_faults();
  Json request_log();
  void clear_request_log();

  // Answers with compact JSON.
  static void reply(Response& res, int status, const Json& body);
  static void fail(Response& res, int status, const std::string& message);

  // Random hex digits, salted hashes and the time as the service writes it.
  static std::string random_hex(std::size_t bytes);
  static std::string random_digits(std::size_t count);
  static std::string password_hash(const std::string& password, const std::string& salt_hex);
  static bool password_matches(const std::string& password, const std::string& salt_hex, const std::string& hash_hex);
  static std::string token_hash(const std::string& token);
  static std::string now_text();
  static std::int64_t now_seconds();

 private:
  // Serves the route, reading the body of a method that carries one within the bound.
  void route(const std::string& method, const std::string& pattern, Handler handler);
  void record(const Request& req);
  std::optional<Fault> take_fault(const Request& req);
  void apply(const Fault& fault, const Request& req, Response& res, const Handler& handler);
  // Waits out a delay; false, with the answer set, when the service stops first.
  bool hold(std::chrono::milliseconds delay, Response& res);

  httplib::Server& server_;
  std::filesystem::path db_file_;
  std::mutex connections_mutex_;
  std::map<std::thread::id, std::unique_ptr<Database>> connections_;
  std::optional<std::string> admin_email_;
  std::chrono::milliseconds delay_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;
  std::shared_mutex data_mutex_;  // shared by the GETs, held alone by every other request
  std::mutex control_mutex_;
  std::vector<Fault> faults_;
  struct LogEntry {
    Json record;
    std::size_t bytes = 0;
  };
  std::deque<LogEntry> log_;  // the most recent requests, within the log's bounds
  std::size_t log_bytes_ = 0;
};

// A string member of a JSON object; none when it is missing or not a string.
std::optional<std::string> string_member(const Json& object, const char* key);
// The text as a JSON string, or null.
Json text_or_null(const std::optional<std::string>& text);
// Categories are kept as the JSON text of the submitted list (or NULL): the list, or null.
Json categories_of(const std::optional<std::string>& text);

// Replies built as text, for lists too long to build as values first: each appends to `out`
// what dumping the value would write.
void append_json_string(std::string& out, std::string_view text);
// The text column as a JSON string, or null.
void append_text_or_null(std::string& out, const Statement& row, int column);
// A categories column (see categories_of).
void append_categories(std::string& out, const Statement& row, int column);

// The areas of the service, each in a routes_*.cpp of its own.
void add_control_routes(Service& service);
void add_account_routes(Service& service);
void add_plugin_routes(Service& service);
void add_library_routes(Service& service);
void add_catalog_routes(Service& service);
void add_chain_routes(Service& service);

// Gives every submitted bundle identifier that the catalog lacks a pending entry.
void add_catalog_entries(Service& service, const Json& plugins);

}  // namespace standin
