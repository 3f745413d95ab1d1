/*
 * Serves the page and its commands over HTTP on a loopback address. Each request first passes a
 * Host and Origin check; commands, events and images then need the token as well, while page files
 * do not. A command blocks its connection thread until dispatch answers, and an event stream holds
 * one for as long as it is open, fed through a queue by a hub subscription. Call bind before
 * serve, since the checks compare against the bound port; stop ends the streams and then the
 * server.
 */
#include "platform/shell/automation_bridge.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <set>

#include "platform/shell/image_scope.h"

namespace shell {
namespace {

// An idle stream sends a comment line this often, so a browser that has gone shows up as a failed
// write.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// Each open event stream and each waiting command occupies one of these threads, so 64 of them
// together leave none for other requests.
constexpr std::size_t kConnectionThreads = 64;

// Names other than "localhost" are not resolved, so they count as not loopback.
bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The host as it appears in an address: IPv6 in brackets.
std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool same_secret(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of all bytes instead of stopping at the first, so the time taken does
  // not tell how many leading characters were right.
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// Sends a body as it is. The bridge speaks over loopback only, where compressing gains nothing,
// and the HTTP library would compress any text body the browser accepts compressed with Brotli
// at its highest quality: about a second for the page's script and several for the JSON of a
// large library. A body of known length given through a content provider is never compressed.
void send_body(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) return res.set_content(body, type.c_str());
  // The library calls the provider after this function has returned, so the lambda shares
  // ownership of the body.
  auto held = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(held->size(), type, [held](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(held->data() + offset, length);
  });
}

void send_json(httplib::Response& res, int status, const core::Json& body) {
  res.status = status;
  send_body(res, core::to_compact(body), "application/json");
}

// One open event stream.
struct Stream {
  // Guards the fields below: the hub's callback fills lines, the connection thread drains them,
  // and close_streams sets closed.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> lines;
  bool greeted = false;
  bool closed = false;
};

}  // namespace

core::Result<BridgeAddress> parse_bridge_address(const std::string& text) {
  auto invalid = [&] { return core::err("invalid bridge address `" + text + "`, expected HOST:PORT"); };
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8080"
  // gives host "::1" and port 8080.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return invalid();
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port_text = text.substr(colon + 1);
  // Digits only and at most five of them, so stoul cannot throw; 99999 still gets through and is
  // caught by the range check. Port 0 is accepted and makes bind choose a free one.
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return invalid();
  unsigned long port = std::stoul(port_text);
  if (port > 65535) return invalid();
  if (!is_loopback(host)) return core::err("the bridge listens on loopback addresses only, not `" + host + "`");
  return BridgeAddress{host, static_cast<std::uint16_t>(port)};
}

// A non-empty environment value is used as it is; otherwise 16 random bytes become 32 hexadecimal
// digits. Throws when the system gives no random bytes.
std::string bridge_token() {
  if (const char* given = std::getenv("VARNOTH_BRIDGE_TOKEN"); given != nullptr && *given != '\0') return given;
  unsigned char bytes[16];
  if (getentropy(bytes, sizeof bytes) != 0) throw std::runtime_error("no random bytes for the bridge token");
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

struct AutomationBridge::Impl {
  // Held by reference, as is events: both must outlive the bridge.
  const PageFiles& files;
  // Without a root every image request is answered with 404.
  std::optional<std::filesystem::path> images_root;
  Dispatch dispatch;
  EventHub& events;
  std::string token;
  // Filled in by bind; own_host, and through it trusted_sender, depends on the final port.
  BridgeAddress address;
  httplib::Server server;
  std::mutex streams_mutex;
  // The open streams, kept so that close_streams can reach them; guarded by streams_mutex.
  std::set<std::shared_ptr<Stream>> streams;

  Impl(const PageFiles& f, std::optional<std::filesystem::path> root, Dispatch d, EventHub& e, std::string t)
      : files(f), images_root(std::move(root)), dispatch(std::move(d)), events(e), token(std::move(t)) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    // Seconds an idle connection may keep its thread before the thread goes back to the pool.
    server.set_keep_alive_timeout(2);
    // Runs before routing, so it covers the page files too.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!trusted_sender(req)) {
        send_json(res, 403, {{"error", "forbidden"}});
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post(R"(/invoke/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      // The token must come in the header here; the query form is only for the two GET routes
      // below.
      if (authorised(req, false)) invoke(req.matches[1], req.body, res);
      else refuse(res);
    });
    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
      // A browser's EventSource and image elements cannot set request headers, so these routes
      // also take the token from the query.
      if (authorised(req, true)) open_stream(res);
      else refuse(res);
    });
    server.Get(R"(/images(/.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, true)) return refuse(res);
      auto image = images_root ? load_image(*images_root, req.matches[1].str()) : std::nullopt;
      if (!image) return send_json(res, 404, {{"error", "not found"}});
      send_body(res, std::move(image->body), image->content_type);
    });
    // Matches every path, so it must stay the last GET route: handlers are tried in the order they
    // were added. It asks for no token, because the page has to load before its script can send
    // one.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto asset = files.find(req.path);
      if (!asset) return send_json(res, 404, {{"error", "not found"}});
      send_body(res, std::move(asset->body), asset->content_type);
    });
  }

  std::string own_host() const { return url_host(address.host) + ":" + std::to_string(address.port); }

  // A foreign page whose host name resolves to loopback still sends its own name as Host and fails
  // here. Origin is compared only when present, since plain navigation and command-line clients
  // may leave it out.
  bool trusted_sender(const httplib::Request& req) const {
    if (!equal_ignoring_case(req.get_header_value("Host"), own_host())) return false;
    if (req.has_header("Origin") && !equal_ignoring_case(req.get_header_value("Origin"), "http://" + own_host()))
      return false;
    return true;
  }

  bool authorised(const httplib::Request& req, bool query_allowed) const {
    // Once the header is present it alone decides: a wrong header is not rescued by a right query
    // token.
    if (req.has_header("X-Bridge-Token")) return same_secret(req.get_header_value("X-Bridge-Token"), token);
    return query_allowed && req.has_param("token") && same_secret(req.get_param_value("token"), token);
  }

  static void refuse(httplib::Response& res) { send_json(res, 401, {{"error", "missing or wrong bridge token"}}); }

  void invoke(const std::string& name, const std::string& body, httplib::Response& res) {
    // A blank body means a command without arguments.
    core::Json args = core::Json::object();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = core::parse_arguments(body);
      if (!parsed.ok()) return send_json(res, 400, {{"error", "invalid JSON body: " + parsed.error()}});
      args = std::move(parsed).value();
    }
    // Shared because a promise can only be moved, while the callback holding it may need to be
    // copied.
    auto promise = std::make_shared<std::promise<core::Result<std::string>>>();
    auto answer = promise->get_future();
    dispatch(name, std::move(args), [promise](core::Result<std::string> result) { promise->set_value(std::move(result)); });
    // Gives up this function's own reference. If dispatch drops the callback uncalled, the promise
    // then dies and get() throws, leaving the default error below; otherwise get() would wait
    // forever.
    promise.reset();
    core::Result<std::string> result = core::err("the command ended without an answer");
    try {
      result = answer.get();
    } catch (const std::future_error&) {
    }
    if (result.ok()) {
      // The value is already JSON text and is inserted unescaped: [1,2] becomes {"ok":[1,2]}.
      send_body(res, "{\"ok\":" + result.value() + "}", "application/json");
    } else {
      // A failed command is still status 200; the "error" key tells it apart. The text is made
      // valid UTF-8 first, as JSON requires.
      send_json(res, 200, {{"error", core::lossy_utf8(result.error())}});
    }
  }

  void open_stream(httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streams_mutex);
      streams.insert(stream);
    }
    // Subscribed before the response starts, so events arriving in between wait in the queue. The
    // blank line ends one server-sent event.
    auto id = events.subscribe([stream](const std::string& event, const core::Json& payload) {
      std::string line = "data: " + core::to_compact({{"event", event}, {"payload", payload}}) + "\n\n";
      std::lock_guard lock(stream->mutex);
      stream->lines.push_back(std::move(line));
      stream->wake.notify_one();
    });
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          // The first call writes a comment at once, so the client receives data without waiting
          // for an event.
          if (!stream->greeted) {
            stream->greeted = true;
            lock.unlock();
            return sink.write(": connected\n\n", 13);
          }
          if (!stream->wake.wait_for(lock, kKeepAliveInterval, [&] { return stream->closed || !stream->lines.empty(); })) {
            lock.unlock();
            return sink.write(": keep-alive\n\n", 14);
          }
          if (stream->closed) return false;
          std::deque<std::string> lines;
          lines.swap(stream->lines);
          // The queue was swapped out under the lock and is written without it, so a slow client
          // does not block the thread publishing events.
          lock.unlock();
          for (const auto& line : lines)
            if (!sink.write(line.data(), line.size())) return false;
          return true;
        },
        [this, id, stream](bool) {
          // Runs when the response is finished, whether closed here or by the client, and undoes
          // both registrations.
          events.unsubscribe(id);
          std::lock_guard lock(streams_mutex);
          streams.erase(stream);
        });
  }

  // Wakes every waiting provider at once instead of after up to 15 seconds; each then returns
  // false, dropping lines still queued. Takes streams_mutex before a stream's own mutex, so keep
  // that order elsewhere.
  void close_streams() {
    std::lock_guard lock(streams_mutex);
    for (const auto& stream : streams) {
      std::lock_guard stream_lock(stream->mutex);
      stream->closed = true;
      stream->wake.notify_all();
    }
  }
};

AutomationBridge::AutomationBridge(const PageFiles& files, std::optional<std::filesystem::path> images_root,
                                   Dispatch dispatch, EventHub& events, std::string token)
    : impl_(std::make_unique<Impl>(files, std::move(images_root), std::move(dispatch), events, std::move(token))) {}

AutomationBridge::~AutomationBridge() { stop(); }

core::Result<BridgeAddress> AutomationBridge::bind(const BridgeAddress& address) {
  impl_->address = address;
  if (address.port == 0) {
    int port = impl_->server.bind_to_any_port(address.host);
    if (port < 0) return core::err("cannot listen on " + url_host(address.host) + ":0");
    // Records the port the system chose, without which the Host check would compare against port
    // 0.
    impl_->address.port = static_cast<std::uint16_t>(port);
  } else if (!impl_->server.bind_to_port(address.host, address.port)) {
    return core::err("cannot listen on " + impl_->own_host());
  }
  return impl_->address;
}

// Blocks until the server stops; needs a successful bind first.
bool AutomationBridge::serve() { return impl_->server.listen_after_bind(); }

void AutomationBridge::stop() {
  // Streams go first: the server waits for its worker threads when it ends, and an open stream
  // would hold one.
  impl_->close_streams();
  impl_->server.stop();
}

// Complete only after bind. Browsers do not send the part after # to the server, so the token
// stays out of the page request.
std::string AutomationBridge::page_address() const {
  return "http://" + impl_->own_host() + "/#token=" + impl_->token;
}

}  // namespace shell
