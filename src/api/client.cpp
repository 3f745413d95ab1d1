/*
 * Performs one blocking HTTP request through libcurl and returns the reply or an error text. Both
 * `send` overloads end in `perform`, which checks the URL and token, sets headers, body and
 * limits, and runs the transfer. Meanwhile libcurl calls `on_header` and `on_body`, which record
 * what they see in a shared `Progress`, and `read_part` for an uploaded file. After the transfer
 * `perform` reads that record with the curl code to tell the failures apart. The remaining
 * functions check MIME types, encode path segments and word statuses and errors.
 */
#include "api/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "api/transfer.h"

namespace api {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Strings returned by `curl_url_get` belong to the caller and have to be released with
// `curl_free`.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Hands the part's bytes to the HTTP layer without copying them.
struct PartCursor {
  std::span<const std::uint8_t> bytes;
  // Never beyond `bytes.size()`, so the subtraction in `read_part` cannot wrap.
  std::size_t offset = 0;
};

// Copies as much as fits and moves the cursor on. With 10 bytes, the offset at 8 and a larger
// buffer, it returns 2; the next call returns 0, which tells libcurl that the part has ended.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& cursor = *static_cast<PartCursor*>(user);
  std::size_t n = std::min(size * count, cursor.bytes.size() - cursor.offset);
  std::copy_n(cursor.bytes.data() + cursor.offset, n, buffer);
  cursor.offset += n;
  return n;
}

// Lets libcurl rewind the part when the body must be sent again, for instance after a redirect.
// Only absolute positions are accepted, and the end itself is a valid one.
int seek_part(void* user, curl_off_t offset, int origin) {
  auto& cursor = *static_cast<PartCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor.bytes.size())
    return CURL_SEEKFUNC_CANTSEEK;
  cursor.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Takes a run of token characters from the front of `text`; false when there is none.
bool take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Takes a quoted string, both quotes included, from the front of `text`; on false `text` is
// unchanged. A backslash skips the character after it, so an escaped quote does not end the
// string, and a backslash at the very end fails.
bool take_quoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      if (++i == text.size()) return false;
    } else if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  return false;
}

std::string with_url(const char* kind, const std::string& url) { return fmt::format("{} for url ({})", kind, url); }

// A text that may stand in a header value: no control character but the tab.
bool header_safe(std::string_view text) {
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, are not negative
  // and taken for control characters.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// What the header callback learns about the replies of one request, redirects included.
struct Progress {
  long status = 0;
  bool has_location = false;
  bool final_headers = false;  // the headers of a reply that is not followed further arrived
  int hops = 0;
  std::string body;
  std::size_t max_bytes = kMaxReplyBytes;
  bool oversized = false;  // the body grew beyond its bound and was not read further
  Lease held;              // the body's room, taken before it grows
  bool over_budget = false;
};

// Only `line` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  return true;
}

// Called once per header line, for every reply in a redirect chain. The status line resets the
// record, `Location` marks it, and the empty line decides: a 302 with a location adds a hop, and
// the 200 after it sets `final_headers`.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  std::string_view line(data, size * count);
  if (starts_with_ci(line, "http/")) {
    auto space = line.find(' ');
    // In `HTTP/1.1 404 Not Found` the space is at index 8, so the three characters from 9 give
    // 404. A line without a space gives 0.
    p.status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    p.has_location = false;
    p.final_headers = false;
  } else if (starts_with_ci(line, "location:")) {
    p.has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    if (p.status >= 100 && p.status < 200) return size * count;  // an interim reply
    // A 304 is no redirect, and a 3xx without a location cannot be followed, so both count as
    // final replies.
    bool followed = p.status >= 300 && p.status < 400 && p.status != 304 && p.has_location;
    if (followed) ++p.hops;
    p.final_headers = !followed;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  std::size_t n = size * count;
  // Compared by subtraction, which cannot overflow because the body never exceeds `max_bytes`.
  if (n > p.max_bytes - p.body.size()) {
    p.oversized = true;
    return 0;  // ends the transfer
  }
  if (p.body.size() + n > p.body.capacity()) {
    // The body grows by doubling; while it moves, the old block and the new one are both held.
    const std::size_t before = p.body.capacity() + 1;
    // At capacity 16384 with 16000 bytes held, a chunk of 1000 does not fit, so the body grows to
    // 32768, or to `max_bytes` if that is less. The check above ensures that even the capped size
    // holds the chunk.
    const std::size_t grown = std::min(std::max({p.body.capacity() * 2, p.body.size() + n, std::size_t{16} << 10}),
                                       p.max_bytes);
    if (!p.held.take(grown + 1)) {
      p.over_budget = true;
      return 0;
    }
    p.body.reserve(grown);
    // Gives back the room of the old block, now that the bytes have moved. At the first growth
    // nothing was taken for the string's initial capacity, so the `min` gives back 0 rather than
    // part of the new block's room.
    p.held.give_back(std::min(before, p.held.held() - (grown + 1)));
  }
  p.body.append(data, n);
  return n;
}

std::string oversized_text(const std::string& url, std::size_t bound) {
  if (bound >= (std::size_t{1} << 20))
    return fmt::format("{} (the reply is larger than {} MiB) for url ({})", kBodyError, bound >> 20, url);
  return fmt::format("{} (the reply is larger than {} KiB) for url ({})", kBodyError, bound >> 10, url);
}

// The URL as the request will use it, or the builder error.
core::Result<std::string> checked_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // With flags 0 libcurl adds no default scheme, so a text without one is refused here. These
  // early errors carry no URL because there is no normalised form yet.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return core::err(kBuilderError);
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return core::err(kBuilderError);
  std::unique_ptr<char, CurlFree> normalised(raw);
  std::string result = normalised.get();

  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  // The results need no check: a part that is absent leaves its pointer null, which the test below
  // refuses.
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0);
  curl_url_get(url.get(), CURLUPART_HOST, &host_raw, 0);
  std::unique_ptr<char, CurlFree> scheme(scheme_raw), host(host_raw);
  std::string_view s = scheme ? scheme.get() : "";
  if ((s != "http" && s != "https") || !host || *host.get() == '\0') return core::err(with_url(kBuilderError, result));
  return result;
}

}  // namespace

// The environment is read at each call, so a change applies to the next request built. The value
// is returned as it stands, and callers append paths that begin with a slash.
std::string base_url() {
  const char* value = std::getenv("Varnoth_API_BASE_URL");
  if (value != nullptr && core::is_valid_utf8(value)) return value;
  return kDefaultBaseUrl;
}

// Accepts a type, a slash and a subtype, then any number of parameters. `text/plain; a="b c"`
// passes: after the semicolon the name `a`, the `=` and the quoted value are taken, and the text
// is empty. `text/plain;` fails, since a semicolon demands a name.
bool is_mime_type(std::string_view text) {
  if (!take_token(text) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  for (;;) {
    skip_blanks(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_blanks(text);
    if (!take_token(text) || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    // A failed `take_token` leaves `text` as it was, so `take_quoted` starts at the same
    // character.
    if (!take_token(text) && !take_quoted(text)) return false;
  }
}

core::Result<Reply> Client::send(Method method, const std::string& url, const std::optional<std::string>& token,
                                 const std::optional<std::string>& json_body) const {
  return perform(method, url, token, &json_body, nullptr);
}

core::Result<Reply> Client::send(Method method, const std::string& url, const std::optional<std::string>& token,
                                 const FilePart& part) const {
  if (!is_mime_type(part.content_type)) return core::err(fmt::format("invalid MIME type \"{}\"", part.content_type));
  return perform(method, url, token, nullptr, &part);
}

// The two `send` overloads pass either `json` or `part` and null for the other. A non-null `json`
// may still point to an empty optional, which means no body.
core::Result<Reply> Client::perform(Method method, const std::string& url_text, const std::optional<std::string>& token,
                                    const std::optional<std::string>* json, const FilePart* part) const {
  static const std::optional<std::string> kNoBody;
  const std::optional<std::string>& json_body = json ? *json : kNoBody;
  auto url = checked_url(url_text);
  if (!url) return std::move(url).take_error();
  if (token && !header_safe(*token)) return core::err(kBuilderError);

  Transfer handle = new_transfer(*url, limits_.time);
  if (!handle) return core::err("internal error: the HTTP client could not be created");
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // `curl_slist_append` copies the line and returns the list's head, so ownership is released to
  // it and taken back from its result.
  auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  add_header("Accept: */*");
  // A name with nothing after the colon removes that header; libcurl could otherwise send `Expect:
  // 100-continue` with a larger body and wait for the answer.
  add_header("Expect:");
  if (json_body) {
    add_header("Content-Type: application/json");
  } else if (part == nullptr) {
    add_header("Content-Type:");  // no default form type for a POST without a body
  }
  // Sent through the library's own bearer scheme, so that it is never passed on to another
  // host, port or scheme when a redirect is followed.
  if (token) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, token->c_str());
  }

  Progress progress;
  progress.max_bytes = limits_.reply_bytes;
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &progress);
  // A reply that announces a larger body fails before it is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.reply_bytes));

  // Indexed by the value of `method`, so the order must match the enumerators of `Method`.
  static constexpr const char* kNames[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  const char* name = kNames[static_cast<int>(method)];
  if (method == Method::Get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == Method::Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    // This replaces just the method word; a JSON body is still attached through the post fields
    // below.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, name);
  }
  std::unique_ptr<curl_mime, MimeDeleter> form;
  PartCursor cursor;
  if (part != nullptr) {
    form.reset(curl_mime_init(h));
    curl_mimepart* p = curl_mime_addpart(form.get());
    cursor.bytes = part->bytes;
    curl_mime_name(p, part->name.c_str());
    curl_mime_filename(p, part->filename.c_str());
    curl_mime_type(p, part->content_type.c_str());
    // The size is known in advance and the free callback is null, because the cursor is a local
    // that outlives the transfer and the bytes belong to the caller.
    curl_mime_data_cb(p, static_cast<curl_off_t>(part->bytes.size()), read_part, seek_part, nullptr, &cursor);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  } else if (json_body || method == Method::Post) {
    const std::string& body = json_body ? *json_body : std::string();
    // The size must be set before `CURLOPT_COPYPOSTFIELDS`, which copies that many bytes;
    // otherwise it would stop at the first zero byte. A POST without a body sends length 0.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  // The callbacks' own flags are tested first. Returning 0 from `on_body` shows up as a plain
  // write error after the final headers, which would otherwise pass as an incomplete reply.
  if (progress.over_budget) return core::err(over_budget_text(*url));
  if (progress.oversized || code == CURLE_FILESIZE_EXCEEDED) return core::err(oversized_text(*url, limits_.reply_bytes));
  // An unsupported protocol after at least one hop means that a redirect led to a scheme that is
  // not allowed.
  if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && progress.hops > 0))
    return core::err(with_url(kRedirectError, *url));
  // A failure after the final headers is not an error here: the caller gets the status and the
  // bytes so far, with `complete` false.
  if (code != CURLE_OK && !progress.final_headers) return core::err(with_url(kSendError, *url));
  Reply reply;
  reply.status = progress.status;
  reply.body = std::move(progress.body);
  reply.complete = code == CURLE_OK;
  reply.url = std::move(*url);
  // The lease moves along with the body whose room it accounts for.
  reply.held = std::move(progress.held);
  return reply;
}

std::string over_budget_text(const std::string& url) {
  return fmt::format("{} (the replies being read would take more than {} MiB) for url ({})", kBodyError,
                     kReplyBudgetBytes >> 20, url);
}

// 404 gives `404 Not Found`; a code outside the table, such as 299, gives `299 <unknown status
// code>`.
std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  const char* phrase = "<unknown status code>";
  for (const auto& [code, text] : kPhrases)
    if (code == status) phrase = text;
  return fmt::format("{} {}", status, phrase);
}

std::string http_status_text(long status) { return "HTTP " + status_with_reason(status); }

std::string unsuccessful_reply_text(const Reply& reply) {
  Lease values;
  // A body that was cut off is not parsed; it falls back to the status text, as does one that is
  // not an `ApiError`.
  if (reply.complete)
    if (auto error = core::from_text<ApiError>(reply.body, values)) return error->error;
  return http_status_text(reply.status);
}

std::string encode_path_segment(std::string_view text) {
  // A segment of one or two dots means the current or parent folder in a URL, so it is escaped
  // although a dot is otherwise kept.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: `/` is 0x2F and becomes `%2F`. Text beyond ASCII is escaped
      // byte by byte, so `é` in UTF-8 becomes `%C3%A9`.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace api
