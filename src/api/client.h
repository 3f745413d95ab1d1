#pragma once
// The conventions of every request to the cloud service: where the base URL comes from, how
// one request's HTTP client is set up, and how a reply becomes the expected record or an
// error text. Nothing here keeps state between requests: the base URL is looked up, a client
// built and the reply read anew for each one, and each request is sent exactly once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/reply_budget.h"
#include "base/result.h"
#include "core/json.h"
#include "core/record.h"

namespace api {

inline constexpr const char* kDefaultBaseUrl = "https://api.varnoth.app";
inline constexpr const char* kUserAgent = "Varnoth/0.1.0 (macOS)";
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(30);
inline constexpr long kMaxRedirects = 10;
// The largest reply body read unless the route sets its own bound: far above the largest real
// library (a few megabytes for ten thousand plug-ins), so that a broken service or proxy that
// streams without end fails the request instead of filling the memory; a third of the reply
// budget (reply_budget.h), whose share every body and what is read from it also take, so that
// a body of the bound can grow (while it moves, its old block is held too) and be read.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;

// What one request may take: its whole time and the size of its reply's body.
struct Limits {
  std::chrono::milliseconds time = kTimeLimit;
  std::size_t reply_bytes = kMaxReplyBytes;
};

// The HTTP layer's own error texts.
inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kRedirectError = "error following redirect";
inline constexpr const char* kBodyError = "request or response body error";
inline constexpr const char* kDecodeError = "error decoding response body";

enum class Method { Get, Post, Put, Patch, Delete };

// `Varnoth_API_BASE_URL` verbatim when it is set and valid UTF-8, else the built-in default.
std::string base_url();

// A reply whose status line and headers arrived. `complete` is false when the body could
// not be read to its end (connection lost, time limit reached). The body's memory is held
// from the reply budget until the reply is let go.
struct Reply {
  long status = 0;
  std::string body;
  bool complete = true;
  std::string url;
  Lease held;
};

// "request or response body error (the replies being read would take more than 96 MiB)
// for url (...)": what a request fails with when the reply budget cannot give its share.
std::string over_budget_text(const std::string& url);

// The one file of a multipart/form-data body. The bytes are sent from where they lie.
struct FilePart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::span<const std::uint8_t> bytes;
};

// True for a MIME type: a type and a subtype of token characters joined by "/", then any
// number of "; name=value" parameters (the value a token or a quoted string).
bool is_mime_type(std::string_view text);

// The HTTP client of one request: its own connection, no reuse, no retry.
class Client {
 public:
  explicit Client(std::chrono::milliseconds time_limit = kTimeLimit) : limits_{time_limit, kMaxReplyBytes} {}
  explicit Client(const Limits& limits) : limits_(limits) {}

  // Sends the request once. `token` becomes "Authorization: Bearer <token>" and `json_body`
  // is sent as "application/json" (a POST without one sends an empty body). Fails with the
  // HTTP layer's text when the request cannot be built or sent, no reply arrives within the
  // time limit, redirects go on for too long, or the reply's body grows beyond its bound or
  // beyond what the reply budget can give.
  core::Result<Reply> send(Method method, const std::string& url, const std::optional<std::string>& token,
                           const std::optional<std::string>& json_body) const;

  // Sends a multipart/form-data body with the one part, under a boundary the HTTP layer
  // chooses. A part whose content type is no MIME type is refused before anything is sent,
  // with `invalid MIME type "{}"`.
  core::Result<Reply> send(Method method, const std::string& url, const std::optional<std::string>& token,
                           const FilePart& part) const;

 private:
  core::Result<Reply> perform(Method method, const std::string& url, const std::optional<std::string>& token,
                              const std::optional<std::string>* json_body, const FilePart* part) const;

  Limits limits_;
};

inline Client client(std::chrono::milliseconds time_limit = kTimeLimit) { return Client(time_limit); }
inline Client client(const Limits& limits) { return Client(limits); }

// The service's error reply: an object with a string `error`, or a one-string array.
struct ApiError {
  std::string error;
};

// "404 Not Found"; a code without a registered phrase gives "<unknown status code>".
std::string status_with_reason(long status);

// "HTTP 404 Not Found"; a code without a registered phrase gives "<unknown status code>".
std::string http_status_text(long status);

// The error text of an unsuccessful reply: the service's `error`, else "HTTP {}".
std::string unsuccessful_reply_text(const Reply& reply);

// Reads the whole body as T, whatever the status; the values read take their share of the
// reply budget while they are built.
template <class T>
core::Result<T> parse_body(const Reply& reply) {
  if (!reply.complete) return core::err(kBodyError);
  Lease values;
  auto value = core::from_text<T>(reply.body, values);
  if (!value) return core::err(values.refused() ? over_budget_text(reply.url) : kDecodeError);
  return value;
}

// Reads a successful reply's body as a list of T one record at a time, never the whole list
// as one value: each record is handed to `take`, and `records` takes `record_bytes` and the
// bytes of its texts for it from the reply budget (the caller holds them as long as it keeps
// what it made of the records). Failures as parse_response's.
template <class T, class F>
core::Status parse_list(const Reply& reply, Lease& records, std::size_t record_bytes, F&& take) {
  if (reply.status < 200 || reply.status > 299) return core::err(unsuccessful_reply_text(reply));
  if (!reply.complete) return core::err(kBodyError);
  Lease values;
  bool refused = false;
  auto read = core::read_elements<T>(reply.body, values, [&](T&& record, std::size_t text_bytes) {
    if (!records.take(record_bytes + text_bytes)) {
      refused = true;
      return false;
    }
    take(std::move(record));
    return true;
  });
  if (refused || values.refused()) return core::err(over_budget_text(reply.url));
  if (!read) return core::err(kDecodeError);
  return {};
}

// The one reader of replies: a status of 200 to 299 has its body read as T, any other status
// becomes the service's error text or "HTTP {}".
template <class T>
core::Result<T> parse_response(const Reply& reply) {
  if (reply.status < 200 || reply.status > 299) return core::err(unsuccessful_reply_text(reply));
  return parse_body<T>(reply);
}

// One request to the service: the base URL followed by `path`, a new client, the reply read
// with parse_response.
template <class T>
core::Result<T> request(Method method, std::string_view path, const std::optional<std::string>& token = std::nullopt,
                        const std::optional<core::Json>& body = std::nullopt, const Limits& limits = {}) {
  std::optional<std::string> text;
  if (body) text = core::to_compact(*body);
  auto reply = client(limits).send(method, base_url() + std::string(path), token, text);
  if (!reply) return std::move(reply).take_error();
  return parse_response<T>(*reply);
}

// A request without a body whose reply is a list, read with parse_list.
template <class T, class F>
core::Status request_list(Method method, std::string_view path, const std::optional<std::string>& token,
                          const Limits& limits, Lease& records, std::size_t record_bytes, F&& take) {
  auto reply = client(limits).send(method, base_url() + std::string(path), token, std::nullopt);
  if (!reply) return std::move(reply).take_error();
  return parse_list<T>(*reply, records, record_bytes, std::forward<F>(take));
}

// The same with a multipart/form-data body of one part.
template <class T>
core::Result<T> request(Method method, std::string_view path, const std::optional<std::string>& token,
                        const FilePart& part) {
  auto reply = client().send(method, base_url() + std::string(path), token, part);
  if (!reply) return std::move(reply).take_error();
  return parse_response<T>(*reply);
}

// For a request whose reply the caller does not use: the reply must still be one JSON value.
inline core::Status discard(core::Result<core::Json> reply) {
  if (!reply) return std::move(reply).take_error();
  return {};
}

// The RFC 3986 unreserved characters stay, every other UTF-8 byte becomes %XX (upper case).
// A segment that is exactly "." or ".." would be taken as a step within the path and address
// another resource, so its dots are encoded.
std::string encode_path_segment(std::string_view text);

}  // namespace api

template <>
struct core::Record<api::ApiError> {
  static constexpr const char* name = "ApiError";
  static constexpr auto fields = std::make_tuple(core::required("error", &api::ApiError::error));
};
