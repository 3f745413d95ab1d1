/*
 * Runs an HTTP service over an SQLite file, with faults that can be injected and a log of
 * requests. A request that is not a GET first has its body read within a bound; the wrapper then
 * records it, waits out a delay, picks a matching fault and runs the handler under the data lock.
 * Handlers authenticate, parse the body and answer through shared helpers, which write the error
 * themselves when they return nothing. Separate mutexes guard the data, the faults with the log,
 * the stop flag and the per-thread connections. The rest is JSON writing, hashing, random values
 * and time.
 */
#include "service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace standin {
namespace {

// The count is not stored beside the hashes, so changing it makes existing password hashes stop
// matching.
constexpr int kHashIterations = 100000;

// Bounds of what one request may bring: its body (after inflating a compressed one) and the
// nesting of its JSON, which the JSON library walks recursively.
constexpr std::size_t kMaxBody = 64u << 20;
// Depth 128 is still accepted; 129 is refused before parsing.
constexpr std::size_t kMaxDepth = 128;
// Bounds of the request log: its entries, its bytes, and the part of each body it keeps.
constexpr std::size_t kLogEntries = 2000;
// Whichever of the two limits is passed first drops the oldest entries.
constexpr std::size_t kLogBytes = 32u << 20;
constexpr std::size_t kLogBody = 64u << 10;

// The tables of the service's own areas. The library areas share machines, plug-ins,
// favourites and the hidden list. Every id the service hands out grows: the id of a deleted
// row is never given to a new one.
struct Table {
  const char* name;
  const char* columns;
};
// The routes lean on these constraints: INSERT OR IGNORE relies on the primary keys of favourites
// and hidden entries to drop repeats, and without them the lists would collect duplicates.
constexpr Table kTables[] = {
    {"accounts",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE, salt TEXT NOT NULL, hash TEXT NOT NULL, "
     "role TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL"},
    {"sessions",
     "token_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
     "created_at TEXT NOT NULL"},
    {"email_codes",
     "email TEXT NOT NULL, purpose TEXT NOT NULL, code TEXT NOT NULL, expires_at INTEGER NOT NULL, "
     "attempts INTEGER NOT NULL DEFAULT 0, verified_until INTEGER, PRIMARY KEY (email, purpose)"},
    {"user_settings",
     "account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE, "
     "clipboard_enabled INTEGER NOT NULL, clipboard_format TEXT NOT NULL"},
    {"machines",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
     "name TEXT NOT NULL, model TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE (account_id, name, model)"},
    {"plugins",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, machine_id INTEGER NOT NULL REFERENCES machines(id) ON DELETE CASCADE, "
     "name TEXT NOT NULL, vendor TEXT, vendor_url TEXT, vendor_email TEXT, version TEXT, type TEXT NOT NULL, "
     "categories TEXT, bundle_identifier TEXT"},
    {"favorites",
     "account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, name TEXT NOT NULL, "
     "PRIMARY KEY (account_id, name)"},
    {"hidden_plugins",
     "account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, bundle_identifier TEXT NOT NULL, "
     "PRIMARY KEY (account_id, bundle_identifier)"},
    {"meta", "key TEXT PRIMARY KEY, value TEXT NOT NULL"},
};
// With the machine first, the index serves both the queries by machine alone and those by machine
// and identifier.
constexpr const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS plugins_by_machine ON plugins (machine_id, bundle_identifier)";

// Two lowercase digits per byte, high half first: 0x3A becomes "3a", and 32 bytes give 64
// characters.
std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

std::optional<std::string> bearer_token(const Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  std::string value = req.get_header_value("Authorization");
  // Searching backwards from position 0 tests the prefix and nothing else. The match is
  // case-sensitive, and 7 is the length of the prefix with its space.
  if (value.rfind("Bearer ", 0) != 0) return std::nullopt;
  return value.substr(7);
}

// The deepest nesting of arrays and objects in a JSON text.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // An escape covers exactly one character, so an escaped quote does not end the string while
      // a quote after an escaped backslash does.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached just with an open level, since a stray closing bracket would otherwise wrap the
      // unsigned depth round to a huge number.
      --depth;
    }
  }
  return deepest;
}

// A chunked body has no length up front, so the header alone counts. A missing Content-Length
// reads as an empty text and converts to 0.
bool carries_body(const Request& req) {
  return req.has_header("Transfer-Encoding") ||
         std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > 0;
}

}  // namespace

Json Account::profile() const {
  // The id is sent as text here, whereas machine and plug-in ids are sent as numbers.
  return Json{{"id", std::to_string(id)}, {"email", email}, {"role", role}, {"status", status}, {"createdAt", created_at}};
}

Service::Service(httplib::Server& server, const std::filesystem::path& data_dir, std::optional<std::string> admin_email)
    : server_(server), db_file_(data_dir / "cloud.sqlite3"), admin_email_(std::move(admin_email)) {
  // Longer bodies are answered 413 unread. A body is read (and inflated) within the bound by
  // the routes of the methods that carry one; any other request that brings a body is refused.
  server_.set_payload_max_length(kMaxBody);
  // Runs before routing. Unhandled lets the request go on to its route; Handled ends it with the
  // answer set here.
  server_.set_pre_routing_handler([](const Request& req, Response& res) {
    bool with_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (with_body || !carries_body(req)) return httplib::Server::HandlerResponse::Unhandled;
    fail(res, 400, "Unexpected request body");
    return httplib::Server::HandlerResponse::Handled;
  });
  for (const auto& table : kTables) db().create_table(table.name, table.columns);
  db().exec(kIndexes);
  // Applies at start to an account that already exists; with no such account the statement changes
  // nothing.
  if (admin_email_) db().query("UPDATE accounts SET role = 'ADMIN' WHERE email = ?", *admin_email_).run();
}

// Gives each thread its own connection, so last_id() and changes() refer to that thread's
// statements.
Database& Service::db() {
  // One service per process: the thread's connection is looked up once.
  thread_local Database* mine = nullptr;
  if (mine == nullptr) {
    // The lock covers the shared map, not the use of the connection. Later calls on the thread
    // take the cached pointer and skip it.
    std::lock_guard lock(connections_mutex_);
    // Indexing creates an empty slot for a new thread. The connection lives behind a pointer, so
    // its address stays the same when the map grows.
    auto& connection = connections_[std::this_thread::get_id()];
    if (!connection) connection = std::make_unique<Database>(db_file_);
    mine = connection.get();
  }
  return *mine;
}

void Service::on(const std::string& method, const std::string& pattern, Handler handler) {
  // A GET only reads, so GETs run side by side; any other method runs alone.
  const bool reads_only = method == "GET";
  route(method, pattern, [this, reads_only, handler = std::move(handler)](const Request& req, Response& res) {
    // Recorded before any waiting, so a request shows up in the log while it is still being held.
    record(req);
    // The delay is waited out before the data lock is taken; otherwise one slow request would
    // block the rest.
    if (!hold(delay_, res)) return;
    auto locked = [this, reads_only, &handler](const Request& r, Response& s) {
      // Both locks start unlocked and one of them is taken. Whichever it is gets released at the
      // end of this lambda, also after an exception.
      std::shared_lock shared(data_mutex_, std::defer_lock);
      std::unique_lock alone(data_mutex_, std::defer_lock);
      if (reads_only) shared.lock();
      else alone.lock();
      try {
        handler(r, s);
      } catch (const std::exception& e) {
        // A failure in a handler, such as a database error or a JSON value of the wrong type,
        // becomes an answer here rather than leaving the route.
        fail(s, 500, e.what());
      }
    };
    if (auto fault = take_fault(req)) {
      // The locking wrapper is passed instead of the bare handler, so a fault's own delay also
      // passes without the lock, and a fault with a fixed status never takes it.
      apply(*fault, req, res, locked);
    } else {
      locked(req, res);
    }
  });
}

// These routes skip the log, the delay and the faults, so controlling the service does not disturb
// what is being observed. They run alone, whatever the method.
void Service::on_control(const std::string& method, const std::string& pattern, Handler handler) {
  route(method, pattern, [this, handler = std::move(handler)](const Request& req, Response& res) {
    std::unique_lock lock(data_mutex_);
    handler(req, res);
  });
}

void Service::route(const std::string& method, const std::string& pattern, Handler handler) {
  if (method == "GET") {
    server_.Get(pattern, handler);
    return;
  }
  // A body is read here, inflated when it comes compressed, and refused once it grows past
  // the bound; a request without a body takes the plain route.
  httplib::Server::HandlerWithContentReader reading = [handler](const Request& req, Response& res,
                                                                const httplib::ContentReader& content) {
    // The incoming request is const, so the body is gathered in a copy, which the handler then
    // receives as if it had been read normally.
    Request with_body = req;
    std::size_t total = 0;
    bool too_large = false;
    // Counts before the piece is appended, so the memory used stays within the bound. The total
    // runs across the parts of a multipart body. Returning false stops the reading.
    auto within_bound = [&](std::size_t size) {
      total += size;
      too_large = total > kMaxBody;
      return !too_large;
    };
    bool complete;
    if (req.is_multipart_form_data()) {
      httplib::MultipartFormDataItems items;
      complete = content(
          [&](const httplib::MultipartFormData& file) {
            items.push_back(file);
            return true;
          },
          [&](const char* data, std::size_t size) {
            if (!within_bound(size)) return false;
            // The header callback has added the part before its content arrives, so back() is the
            // part being read.
            items.back().content.append(data, size);
            return true;
          });
      // The name is copied as the key before the part is moved into place. Parts that share a name
      // are all kept, since the target is a multimap.
      for (auto& item : items) with_body.files.emplace(item.name, std::move(item));
    } else {
      complete = content([&](const char* data, std::size_t size) {
        if (!within_bound(size)) return false;
        with_body.body.append(data, size);
        return true;
      });
    }
    // Tested first because stopping at the bound also leaves the read incomplete; in the other
    // order an oversized body would be answered 400.
    if (too_large) return fail(res, 413, "Payload Too Large");
    if (!complete) return fail(res, 400, "Unreadable request body");
    handler(with_body, res);
  };
  // An unknown method throws while routes are being registered, so the mistake appears at start
  // and not on a request.
  if (method == "POST") server_.Post(pattern, handler).Post(pattern, reading);
  else if (method == "PUT") server_.Put(pattern, handler).Put(pattern, reading);
  else if (method == "PATCH") server_.Patch(pattern, handler).Patch(pattern, reading);
  else if (method == "DELETE") server_.Delete(pattern, handler).Delete(pattern, reading);
  else throw std::logic_error("unknown method " + method);
}

// On failure the 401 is already written, so a caller just returns.
std::optional<Account> Service::authenticate(const Request& req, Response& res) {
  auto token = bearer_token(req);
  if (token) {
    // The table holds hashes of tokens, so the presented token is hashed and looked up by primary
    // key.
    auto s = db().query(
        "SELECT a.id, a.email, a.role, a.status, a.created_at FROM sessions s JOIN accounts a ON a.id = s.account_id "
        "WHERE s.token_hash = ?",
        token_hash(*token));
    // The fields are filled by position, so the column order of the query must match the struct;
    // find_account depends on the same order.
    if (s.step()) return Account{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4)};
  }
  fail(res, 401, "Unauthorized");
  return std::nullopt;
}

// The plain token exists just in the return value; the table gets its hash, so it cannot be read
// back later. 32 bytes make a token of 64 characters.
std::string Service::open_session(std::int64_t account_id) {
  std::string token = random_hex(32);
  db().query("INSERT INTO sessions (token_hash, account_id, created_at) VALUES (?, ?, ?)", token_hash(token), account_id,
            now_text())
      .run();
  return token;
}

// The address is compared exactly as given, so a caller must pass the spelling that was stored.
std::optional<Account> Service::find_account(const std::string& email) {
  auto s = db().query("SELECT id, email, role, status, created_at FROM accounts WHERE email = ?", email);
  if (!s.step()) return std::nullopt;
  return Account{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4)};
}

std::optional<Json> Service::object_body(const Request& req, Response& res) {
  // Has to come before the parse, which it protects from exhausting the stack.
  if (nesting_depth(req.body) > kMaxDepth) {
    fail(res, 400, "JSON nested too deeply");
    return std::nullopt;
  }
  // With exceptions switched off, malformed text yields a discarded value. An empty body ends
  // there too, and valid JSON such as [1] is refused for not being an object.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    fail(res, 400, "Invalid JSON body");
    return std::nullopt;
  }
  return body;
}

// A missing key and a value of another type give the same empty result: {"name": 5} reads as no
// name.
std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Text that does not parse is treated like an absent list, so one damaged row does not fail the
// whole answer.
Json categories_of(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Json parsed = Json::parse(*text, nullptr, false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

namespace {

// True when the bytes are UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The number of bytes that must follow the lead byte: 0xE2 needs 2. Stray continuation bytes,
    // 0xC0, 0xC1 and anything above 0xF4 give 0 and are refused.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    // The character takes n + 1 bytes, so n or fewer left means it is cut off. This also keeps the
    // reads below inside the text.
    if (n == 0 || static_cast<std::size_t>(end - p) <= n) return false;
    // The second byte is where the remaining bad forms show. After 0xE0 or 0xF0 a low one would be
    // overlong, after 0xED a high one is a surrogate, and after 0xF4 a high one passes U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    else if (c == 0xED) hi = 0x9F;
    else if (c == 0xF0) lo = 0x90;
    else if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace

// Writes straight into the output without building a Json value. Invalid UTF-8 goes through the
// library instead, which puts replacement characters where its default setting would throw.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_utf8(text)) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as less than
    // 0x20 and be escaped as control characters.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_text_or_null(std::string& out, const Statement& row, int column) {
  if (row.is_null(column)) out += "null";
  else append_json_string(out, row.view(column));
}

void append_categories(std::string& out, const Statement& row, int column) {
  // The column holds a list as the service dumped it: passed on as it stands when it reads.
  std::string_view text = row.is_null(column) ? std::string_view() : row.view(column);
  // The check reads the text without building a tree. A null column arrives as an empty view and
  // is written as null, like text that does not parse.
  out += !text.empty() && Json::accept(text) ? text : std::string_view("null");
}

std::optional<std::int64_t> Service::parse_id(const std::string& text) {
  // Eleven characters at most, so the conversion below cannot overflow: 99999999999 fits easily in
  // 64 bits.
  if (text.empty() || text.size() > 11) return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits and is refused here; "-5" passes and simply matches no generated id.
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  return std::stoll(text);
}

void Service::add_fault(Fault fault) {
  std::lock_guard lock(control_mutex_);
  // New faults go to the end, and take_fault searches from the front, so of two for the same route
  // the older one acts first.
  faults_.push_back(std::move(fault));
}

void Service::clear_faults() {
  std::lock_guard lock(control_mutex_);
  faults_.clear();
}

Json Service::request_log() {
  std::lock_guard lock(control_mutex_);
  Json entries = Json::array();
  for (const auto& entry : log_) entries.push_back(entry.record);
  return entries;
}

void Service::clear_request_log() {
  std::lock_guard lock(control_mutex_);
  log_.clear();
  // Reset together with the entries; a stale sum would make record() drop new entries too early.
  log_bytes_ = 0;
}

void Service::record(const Request& req) {
  Json headers = Json::object();
  // The four names left out are added by the HTTP library to describe the connection; the client
  // did not send them as headers.
  for (const auto& [name, value] : req.headers)
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
      headers[name] = value;
  Json entry{{"method", req.method}, {"target", req.target}, {"headers", headers}};
  if (req.body.size() > kLogBody) {
    // The cut may fall inside a UTF-8 character; the replacing dump below takes care of the broken
    // end.
    entry["body"] = req.body.substr(0, kLogBody);
    entry["truncated"] = true;
  } else {
    entry["body"] = req.body;
  }
  // Bytes that are not UTF-8 are logged replaced, so that the log can always be answered.
  std::string text = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Taken after the entry has been serialised, so large bodies do not hold up other requests at
  // this lock.
  std::lock_guard lock(control_mutex_);
  log_.push_back(LogEntry{Json::parse(text), text.size()});
  log_bytes_ += text.size();
  // The sum equals the sizes of the entries held, so it reaches 0 when the log is empty and the
  // loop ends. A single entry above the byte bound is dropped itself.
  while (log_.size() > kLogEntries || log_bytes_ > kLogBytes) {
    log_bytes_ -= log_.front().bytes;
    log_.pop_front();
  }
}

std::optional<Fault> Service::take_fault(const Request& req) {
  std::lock_guard lock(control_mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The path is compared exactly and without the query string, which appears just in the logged
    // target.
    if (it->method != req.method || it->path != req.path) continue;
    // Copied first, because the next line may erase the element.
    Fault fault = *it;
    // Without a count the fault stays until it is cleared. With times 2 it acts on two requests:
    // the first leaves 1, the second reaches 0 and erases it.
    if (it->times && --*it->times <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void Service::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    // Set under the mutex, so a waiter cannot check the flag, miss the change and then sleep
    // through the wake-up.
    stopping_ = true;
  }
  stop_wake_.notify_all();
}

// Waits out the delay unless stop() ends it early, and returns false once the answer is already
// the 503. The flag is checked even with no delay.
bool Service::hold(std::chrono::milliseconds delay, Response& res) {
  std::unique_lock lock(stop_mutex_);
  if (delay.count() > 0) stop_wake_.wait_for(lock, delay, [this] { return stopping_; });
  if (!stopping_) return true;
  fail(res, 503, "the service is stopping");
  res.set_header("Connection", "close");
  return false;
}

// A fixed status replaces the handler, so the data stays unchanged. Without one the handler runs
// and its answer is then altered, so its changes to the data stand even when the reply is cut
// short.
void Service::apply(const Fault& fault, const Request& req, Response& res, const Handler& handler) {
  if (!hold(std::chrono::milliseconds(fault.delay_ms), res)) return;
  if (fault.status) {
    res.status = *fault.status;
    // The text is sent as given and not parsed, so it may be something that is not JSON.
    res.body = fault.body;
    res.set_header("Content-Type", "application/json");
  } else {
    handler(req, res);
  }
  for (const auto& [name, value] : fault.headers) res.set_header(name, value);
  if (fault.drop_after) {
    std::string sent = res.body.substr(0, std::min(*fault.drop_after, res.body.size()));
    // The announced length exceeds what is sent by at least one byte, so the client notices the
    // break. A body of 10 cut after 4 announces 10; cut after 50 it sends all 10 and announces 11.
    std::size_t length = std::max<std::size_t>(res.body.size(), sent.size() + 1);
    std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    // The provider runs after this function has returned, so it holds its own copy of the bytes.
    res.set_content_provider(length, type, [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
      if (!sent.empty()) sink.write(sent.data(), sent.size());
      return false;  // the connection is closed before the body is complete
    });
  }
}

void Service::reply(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void Service::fail(Response& res, int status, const std::string& message) { reply(res, status, Json{{"error", message}}); }

std::string Service::random_hex(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  // Failure throws rather than handing out predictable bytes as a token or salt.
  if (RAND_bytes(data.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("no random bytes");
  return to_hex(data.data(), bytes);
}

// Returned as text because leading zeros count as digits.
std::string Service::random_digits(std::size_t count) {
  std::string out;
  while (out.size() < count) {
    unsigned char b;
    if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("no random bytes");
    // Of the 256 byte values the first 250 map each digit 25 times. Keeping 250 to 255 would give
    // 0 to 5 a 26th chance, so they are drawn again.
    if (b < 250) out += static_cast<char>('0' + b % 10);  // no bias towards low digits
  }
  return out;
}

// The salt goes in as its hex text, not decoded to bytes. Decoding it would change the results and
// break stored hashes.
std::string Service::password_hash(const std::string& password, const std::string& salt_hex) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt_hex.data()), static_cast<int>(salt_hex.size()),
                        kHashIterations, EVP_sha256(), sizeof out, out) != 1)
    throw std::runtime_error("password hashing failed");
  return to_hex(out, sizeof out);
}

bool Service::password_matches(const std::string& password, const std::string& salt_hex, const std::string& hash_hex) {
  std::string computed = password_hash(password, salt_hex);
  // The sizes are compared first because the comparison reads the same number of bytes from both.
  // It takes the same time wherever the first difference lies.
  return computed.size() == hash_hex.size() && CRYPTO_memcmp(computed.data(), hash_hex.data(), computed.size()) == 0;
}

// No salt, so the same token gives the same hash and a session can be found by it.
std::string Service::token_hash(const std::string& token) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), out);
  return to_hex(out, sizeof out);
}

std::string Service::now_text() {
  auto now = std::chrono::system_clock::now();
  // The part below a second, which strftime cannot print. It is padded to three digits, so 7 ms
  // reads ".007" and the texts sort in order of time.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // UTC, as the Z at the end states, and written to a local struct because several threads may ask
  // at once.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z", buf, ms);
}

std::int64_t Service::now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace standin
