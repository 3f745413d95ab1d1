#include "shell/automation_bridge.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/image_scope.h"

namespace shell {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A request's head must be complete this long after the connection opened or the previous
// answer went out (an idle connection is closed then too); its body this long after its head.
constexpr auto kHeadTime = std::chrono::seconds(5);
constexpr auto kBodyTime = std::chrono::seconds(60);
// An answer or event that the client does not take within this time closes the connection.
constexpr auto kWriteTime = std::chrono::seconds(30);
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr std::uint32_t kHeadLimit = 16 * 1024;
// Room for the page's biggest arguments: a library of ten thousand plug-ins, or an image of
// 10 MiB as an array of byte values.
constexpr std::uint64_t kBodyLimit = 64ull << 20;
// A body that does not declare its length cannot be refused from its head, and it is held
// while it arrives, so it gets a small bound (the page always declares the length).
constexpr std::uint64_t kUndeclaredBodyLimit = 1ull << 20;
// Events queued for a stream whose client does not read them: beyond this the stream closes.
constexpr std::size_t kStreamBacklog = 8ull << 20;
// Every connection is served without blocking, so a few threads serve any number of them.
constexpr unsigned kServingThreads = 2;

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

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

bool same_secret(std::string_view given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// The text with each byte that is not part of a well-formed UTF-8 sequence written as the
// four characters \xNN, so that a text quoting outside bytes can be answered as JSON.
std::string escape_invalid_utf8(std::string_view text) {
  if (core::is_valid_utf8(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The shortest valid prefix is one whole sequence (at most four bytes).
    std::size_t n = 1;
    while (n <= 4 && i + n <= text.size() && !core::is_valid_utf8(text.substr(i, n))) ++n;
    if (n <= 4 && i + n <= text.size()) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      const auto byte = static_cast<unsigned char>(text[i++]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// {"error": TEXT}; bytes of TEXT that are not UTF-8 are quoted as \xNN.
std::string error_json(std::string_view text) { return core::to_compact({{"error", escape_invalid_utf8(text)}}); }

// The percent-decoded value of `key` in a query string.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string chunk(std::string_view data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// The body of an answer {"ok": TEXT}: the framing and the command's text, written as they
// are (the text stays where the command left it, however large, instead of being joined
// into a copy).
struct OkBody {
  static constexpr std::string_view kOpen = "{\"ok\":";
  static constexpr std::string_view kClose = "}";

  struct value_type {
    std::shared_ptr<const std::string> text;
  };

  static std::uint64_t size(const value_type& body) { return kOpen.size() + body.text->size() + kClose.size(); }

  class writer {
   public:
    using const_buffers_type = std::array<asio::const_buffer, 3>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      return {{const_buffers_type{asio::buffer(kOpen.data(), kOpen.size()), asio::buffer(*body_.text),
                                  asio::buffer(kClose.data(), kClose.size())},
               false}};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

}  // namespace

core::Result<BridgeAddress> parse_bridge_address(const std::string& text) {
  auto invalid = [&] { return core::err("invalid bridge address `" + text + "`, expected HOST:PORT"); };
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return invalid();
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port_text = text.substr(colon + 1);
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return invalid();
  unsigned long port = std::stoul(port_text);
  if (port > 65535) return invalid();
  if (!is_loopback(host)) return core::err("the bridge listens on loopback addresses only, not `" + host + "`");
  return BridgeAddress{host, static_cast<std::uint16_t>(port)};
}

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

namespace {

class Connection;

// What outlives the bridge for the threads that answer commands and emit events: whether the
// bridge still serves (only then is work posted to its connections) and the connections
// that wait for a command's answer.
struct Gate {
  std::mutex mutex;
  bool open = true;
  std::set<std::shared_ptr<Connection>> waiting;

  // Runs `work(connection)` on the connection's strand while the bridge serves and the
  // connection exists. The connection is held only within the lock, so that it is never
  // destroyed after the bridge's context.
  template <class Work>
  void post(const std::weak_ptr<Connection>& connection, Work&& work);
};

// What the bridge's connections share.
struct Server {
  const PageFiles& files;
  std::optional<std::filesystem::path> images_root;
  Dispatch dispatch;
  EventHub& events;
  std::string token;
  BridgeAddress address;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  Server(const PageFiles& f, std::optional<std::filesystem::path> root, Dispatch d, EventHub& e, std::string t)
      : files(f), images_root(std::move(root)), dispatch(std::move(d)), events(e), token(std::move(t)) {}
  // The waiting connections go while their sockets' context still exists.
  ~Server() {
    std::set<std::shared_ptr<Connection>> waiting;
    std::lock_guard lock(gate->mutex);
    gate->open = false;
    waiting.swap(gate->waiting);
  }

  std::string own_host() const { return url_host(address.host) + ":" + std::to_string(address.port); }
  void accept();
};

// One client connection: requests one after the other (each head read within its deadline
// and checked before any body is read), or, after GET /events, one event stream. All of a
// connection's work runs on its own strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& bridge, tcp::socket socket)
      : bridge_(bridge), stream_(std::move(socket)), keep_alive_timer_(stream_.get_executor()) {}
  ~Connection() {
    if (subscription_) bridge_.events.unsubscribe(*subscription_);
  }

  void start() { read_head(); }
  auto executor() { return stream_.get_executor(); }

 private:
  using Request = http::request<http::string_body>;

  void read_head() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The body's bound is checked once the sender is known (read_arguments): a parser limit
    // would fail a refused request's head before it could be answered 401 or 403.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(kHeadTime);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    stream_.expires_never();
    if (ec == http::error::header_limit) return fail(431, "request head too large");
    if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream)
      return fail(400, "malformed request: " + ec.message());
    if (ec) return shut();
    const Request& req = parser_->get();
    keep_alive_ = req.keep_alive();
    // A body that is not read would be taken for the next request.
    if (!parser_->is_done()) keep_alive_ = false;

    auto hosts = req.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) != 1) return fail(400, "a request needs exactly one Host header");
    auto origins = req.equal_range(http::field::origin);
    if (std::distance(origins.first, origins.second) > 1) return fail(400, "a request may carry one Origin header");
    if (!trusted_sender(req)) return fail(403, "forbidden");

    std::string_view target(req.target().data(), req.target().size());
    auto question = target.find('?');
    std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
    auto path = percent_decode(target.substr(0, question));
    if (!path) return fail(400, "invalid address");

    const bool get = req.method() == http::verb::get;
    if (req.method() == http::verb::post && path->starts_with("/invoke/") && path->size() > 8) {
      if (!authorised(req, query, false)) return refuse();
      return read_arguments(path->substr(8));
    }
    if (get && *path == "/events") {
      if (!authorised(req, query, true)) return refuse();
      return open_stream();
    }
    if (get && path->starts_with("/images/")) {
      if (!authorised(req, query, true)) return refuse();
      auto image = bridge_.images_root ? load_image(*bridge_.images_root, path->substr(7)) : std::nullopt;
      if (!image) return fail(404, "not found");
      return send(200, std::move(image->body), image->content_type);
    }
    if (get) {
      auto asset = bridge_.files.find(*path);
      if (!asset) return fail(404, "not found");
      // The build names every file under /assets/ after its content, so a browser may keep
      // those for good (and its script engine the compiled code with them); the document,
      // which names the current ones, it asks for anew each time.
      return send(200, std::move(asset->body), asset->content_type,
                  path->starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
    }
    fail(404, "not found");
  }

  bool trusted_sender(const Request& req) const {
    const std::string own = bridge_.own_host();
    if (!equal_ignoring_case(view(req[http::field::host]), own)) return false;
    auto origin = req.find(http::field::origin);
    return origin == req.end() || equal_ignoring_case(view(origin->value()), "http://" + own);
  }

  bool authorised(const Request& req, std::string_view query, bool query_allowed) const {
    if (auto given = req.find("X-Bridge-Token"); given != req.end())
      return same_secret({given->value().data(), given->value().size()}, bridge_.token);
    if (!query_allowed) return false;
    auto given = query_value(query, "token");
    return given && same_secret(*given, bridge_.token);
  }

  void refuse() { fail(401, "missing or wrong bridge token"); }

  // The argument object of an invocation, within the body limit and uncompressed.
  void read_arguments(std::string name) {
    const Request& req = parser_->get();
    if (auto coding = view(req[http::field::content_encoding]); !coding.empty() && !equal_ignoring_case(coding, "identity"))
      return fail(415, "a compressed request body is not accepted");
    if (auto length = parser_->content_length(); length && *length > kBodyLimit)
      return fail(413, "request body too large");
    if (parser_->is_done()) return invoke(std::move(name));
    parser_->body_limit(parser_->content_length() ? kBodyLimit : kUndeclaredBodyLimit);
    auto read_body = [self = shared_from_this(), name = std::move(name)]() mutable {
      self->stream_.expires_after(kBodyTime);
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self, name = std::move(name)](beast::error_code ec, std::size_t) mutable {
                         self->stream_.expires_never();
                         if (ec == http::error::body_limit) return self->fail(413, "request body too large");
                         if (ec) return self->shut();
                         // The whole request is read: the connection may carry the next one.
                         self->keep_alive_ = self->parser_->get().keep_alive();
                         self->invoke(std::move(name));
                       });
    };
    if (!equal_ignoring_case(view(req[http::field::expect]), "100-continue")) return read_body();
    auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *go_on, [self = shared_from_this(), go_on, read_body](beast::error_code ec, std::size_t) mutable {
      self->stream_.expires_never();
      if (ec) return self->shut();
      read_body();
    });
  }

  // Answers the invocation once, with a text of its own when the command dropped its answer.
  struct PendingAnswer {
    std::shared_ptr<Gate> gate;
    std::weak_ptr<Connection> connection;
    std::atomic<bool> answered = false;

    void deliver(core::Result<core::JsonText> result) {
      if (answered.exchange(true)) return;
      gate->post(connection, [gate = gate, result = std::move(result)](const std::shared_ptr<Connection>& c) mutable {
        {
          std::lock_guard lock(gate->mutex);
          gate->waiting.erase(c);
        }
        c->answer(std::move(result));
      });
    }
    ~PendingAnswer() {
      if (!answered) deliver(core::err("the command ended without an answer"));
    }
  };

  void invoke(std::string name) {
    const std::string& body = parser_->get().body();
    core::Json args = core::Json::object();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = core::parse_arguments(body);
      if (!parsed.ok()) return fail(400, "invalid JSON body: " + parsed.error());
      args = std::move(parsed).value();
    }
    auto pending = std::make_shared<PendingAnswer>();
    pending->gate = bridge_.gate;
    pending->connection = weak_from_this();
    {
      std::lock_guard lock(bridge_.gate->mutex);
      bridge_.gate->waiting.insert(shared_from_this());
    }
    bridge_.dispatch(name, std::move(args),
                     [pending](core::Result<core::JsonText> result) { pending->deliver(std::move(result)); });
  }

  void answer(core::Result<core::JsonText> result) {
    if (result.ok()) {
      auto res = std::make_shared<http::response<OkBody>>(http::status::ok, 11);
      res->set(http::field::content_type, "application/json");
      res->body().text = std::move(result).value().shared();
      return send(std::move(res));
    }
    send(200, core::to_compact({{"error", core::lossy_utf8(result.error())}}), "application/json");
  }

  // Answers {"error": TEXT} and closes the connection: its request may not have been read.
  void fail(int status, std::string_view text) {
    keep_alive_ = false;
    send(status, error_json(text), "application/json");
  }

  void send(int status, std::string body, std::string_view content_type, std::string_view cache_control = {}) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
    if (!cache_control.empty())
      res->set(http::field::cache_control, beast::string_view(cache_control.data(), cache_control.size()));
    res->body() = std::move(body);
    send(std::move(res));
  }

  template <class Body>
  void send(std::shared_ptr<http::response<Body>> res) {
    res->keep_alive(keep_alive_);
    res->prepare_payload();
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      self->stream_.expires_never();
      if (ec || !res->keep_alive()) return self->shut();
      self->read_head();
    });
  }

  // ---- the event stream ---------------------------------------------------------------

  void open_stream() {
    keep_alive_ = false;
    subscription_ = bridge_.events.subscribe(
        [weak = weak_from_this(), gate = bridge_.gate](const std::string& event, const core::Json& payload) {
          std::string line = "data: " + core::to_compact({{"event", event}, {"payload", payload}}) + "\n\n";
          gate->post(weak, [line = std::move(line)](const std::shared_ptr<Connection>& c) { c->queue(line); });
        });
    outbox_ =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    queue(": connected\n\n");
    watch_hang_up();
    schedule_keep_alive();
  }

  void queue(std::string_view data) {
    if (closed_) return;
    outbox_ += chunk(data);
    if (outbox_.size() > kStreamBacklog) return shut();
    flush();
  }

  void flush() {
    if (writing_ || outbox_.empty() || closed_) return;
    writing_ = true;
    sending_.swap(outbox_);
    outbox_.clear();
    stream_.expires_after(kWriteTime);
    asio::async_write(stream_, asio::buffer(sending_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->stream_.expires_never();
      if (ec) return self->shut();
      self->flush();
    });
  }

  // The client sends nothing on an event stream; a read that ends means it hung up. It reads
  // the socket itself: a read of the stream would take on the time limit of the writes.
  void watch_hang_up() {
    stream_.socket().async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->shut();
      self->watch_hang_up();
    });
  }

  void schedule_keep_alive() {
    keep_alive_timer_.expires_after(kKeepAliveInterval);
    keep_alive_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->queue(": keep-alive\n\n");
      self->schedule_keep_alive();
    });
  }

  void shut() {
    if (closed_) return;
    closed_ = true;
    if (subscription_) bridge_.events.unsubscribe(*subscription_);
    subscription_.reset();
    keep_alive_timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  Server& bridge_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
  bool closed_ = false;
  bool writing_ = false;
  std::optional<std::uint64_t> subscription_;
  std::string outbox_, sending_;
  char scratch_[512];
  asio::steady_timer keep_alive_timer_;
};

template <class Work>
void Gate::post(const std::weak_ptr<Connection>& connection, Work&& work) {
  std::lock_guard lock(mutex);
  if (!open) return;
  auto held = connection.lock();
  if (!held) return;
  asio::post(held->executor(), [held, work = std::forward<Work>(work)]() mutable { work(held); });
}

void Server::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly instead of spinning.
      auto pause = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
      pause->async_wait([this, pause](beast::error_code) { accept(); });
      return;
    }
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

}  // namespace

struct AutomationBridge::Impl : Server {
  using Server::Server;
};

AutomationBridge::AutomationBridge(const PageFiles& files, std::optional<std::filesystem::path> images_root,
                                   Dispatch dispatch, EventHub& events, std::string token)
    : impl_(std::make_unique<Impl>(files, std::move(images_root), std::move(dispatch), events, std::move(token))) {}

AutomationBridge::~AutomationBridge() { stop(); }

core::Result<BridgeAddress> AutomationBridge::bind(const BridgeAddress& address) {
  impl_->address = address;
  auto failed = [&] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return core::err("cannot listen on " + impl_->own_host());
  };
  beast::error_code ec;
  auto ip = asio::ip::make_address(address.host == "localhost" ? "127.0.0.1" : address.host, ec);
  if (ec) return failed();
  tcp::endpoint endpoint(ip, address.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // Many clients may connect at once (the page opens several connections, tests more).
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed();
  impl_->address.port = acceptor.local_endpoint().port();
  return impl_->address;
}

bool AutomationBridge::serve() {
  if (!impl_->acceptor.is_open()) return false;
  impl_->accept();
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < kServingThreads; ++i) helpers.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& helper : helpers) helper.join();
  return true;
}

void AutomationBridge::stop() { impl_->io.stop(); }

std::string AutomationBridge::page_address() const {
  return "http://" + impl_->own_host() + "/#token=" + impl_->token;
}

}  // namespace shell
