#include "lan/transfer_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/plugin_paths.h"
#include "lan/archive.h"
#include "lan/served_archives.h"
#include "platform/utf8.h"

namespace lan::transfer_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeadLimit = 16 * 1024;
// An answer's piece that the client does not take within this time closes the connection.
constexpr auto kWriteTime = std::chrono::seconds(60);
// Open connections from one address, and in all: beyond these a new connection is closed at
// once, so that one host cannot take every descriptor of the process.
constexpr std::size_t kPerAddress = 16;
constexpr std::size_t kOpenLimit = 512;
// Every connection is served without blocking, so a few threads serve any number of them.
constexpr unsigned kServingThreads = 2;
constexpr std::size_t kChunk = 65536;
constexpr const char* kText = "text/plain; charset=utf-8";

void log(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// %XX sequences become their byte; anything else stays as it is.
std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A header value carries no control byte other than tab.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

class Connection;

struct Server : std::enable_shared_from_this<Server> {
  Server(const core::App& a, std::string owner, Options o)
      : app(a), owner_profile_id(std::move(owner)), options(o),
        archives(std::make_shared<ServedArchives>(a, o.archive_lifetime)) {}

  core::App app;
  const std::string owner_profile_id;
  const Options options;
  std::shared_ptr<ServedArchives> archives;
  asio::io_context io;
  // Every use of the acceptor runs on this strand (its accept handler, which arms the next
  // accept, and the stop's close), so no two of them run at once.
  asio::strand<asio::io_context::executor_type> strand{io.get_executor()};
  tcp::acceptor acceptor{strand};
  // The listening socket's descriptor, which the stop shuts down from its own thread.
  int listening_fd = -1;
  // Keeps the serving threads in the io context until the stop has closed the listener:
  // without it they could run out of work between the listener's shutdown and its close,
  // and the close, never run, would keep the server with its socket and context for good.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> listening{io.get_executor()};

  std::mutex mutex;
  bool stopping = false;
  std::map<asio::ip::address, std::size_t> per_address;
  std::map<Connection*, std::weak_ptr<Connection>> open;

  void accept();
  void stop();
  // The new connection, or none when the server stops or a bound is reached.
  std::shared_ptr<Connection> admit(tcp::socket socket);
  void leave(Connection* connection, const asio::ip::address& remote);
};

// One client connection: requests one after the other, each head read within its deadline.
// A plug-in request waits for its archive without holding a thread and watches meanwhile
// whether its client hangs up; the archive is then streamed from the open file. All of a
// connection's work runs on its own strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server> server, tcp::socket socket, asio::ip::address remote)
      : server_(std::move(server)), stream_(std::move(socket)), remote_(std::move(remote)) {}
  ~Connection() { leave(); }

  void start() { read_head(); }
  auto executor() { return stream_.get_executor(); }

  // The server stops: a connection waiting for a request closes, one that answers closes
  // after its answer.
  void finish() {
    stopping_ = true;
    if (phase_ == Phase::head) shut();
  }

 private:
  enum class Phase { head, working, answering, closed };
  using Parser = http::request_parser<http::empty_body>;

  void read_head() {
    if (stopping_) return shut();
    phase_ = Phase::head;
    busy_.reset();
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // Bodies are never read: a request with one closes its connection after the answer.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(server_->options.head_time);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    stream_.expires_never();
    if (phase_ == Phase::closed) return;
    if (ec == http::error::header_limit) return fail(431, "request head too large");
    if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream)
      return fail(400, "malformed request");
    if (ec) return shut();
    const auto& req = parser_->get();
    version_ = req.version();
    keep_alive_ = req.keep_alive() && parser_->is_done() && !stopping_;

    std::string_view target(req.target().data(), req.target().size());
    target = target.substr(0, target.find('?'));
    const bool get = req.method() == http::verb::get;
    if (target == "/health") {
      if (!get) return send(405, "", nullptr);
      return send(200, "ok", kText);
    }
    constexpr std::string_view plugin = "/plugin/";
    if (starts_with(target, plugin)) {
      std::string_view segment = target.substr(plugin.size());
      if (segment.empty() || segment.find('/') != std::string_view::npos) return send(404, "", nullptr);
      if (!get) return send(405, "", nullptr);
      std::string bundle_id = percent_decode(segment);
      if (!platform::is_valid_utf8(bundle_id)) return send(400, "Invalid URL", kText);
      return plugin_request(std::move(bundle_id), profile_header(req));
    }
    send(404, "", nullptr);
  }

  // The first X-Profile-Id value; one with a byte outside tab and 0x20-0x7E counts as none.
  static std::string profile_header(const Parser::value_type& req) {
    auto field = req.find("X-Profile-Id");
    if (field == req.end()) return "";
    std::string v(field->value().data(), field->value().size());
    for (unsigned char c : v)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return "";
    return v;
  }

  // ---- a plug-in request --------------------------------------------------------------

  struct Refusal {
    int status;
    std::string text;
  };

  void plugin_request(std::string bundle_id, std::string profile) {
    phase_ = Phase::working;
    busy_.emplace(server_->io.get_executor());
    bundle_id_ = std::move(bundle_id);
    watch_hang_up();
    server_->app.executor.spawn_blocking([self = shared_from_this(), profile = std::move(profile)] {
      std::optional<Refusal> refusal;
      try {
        refusal = self->prepare(profile);
      } catch (const std::exception& e) {
        refusal = Refusal{500, fmt::format("spawn_blocking: {}", e.what())};
      }
      if (refusal) asio::post(self->executor(), [self, refusal = std::move(*refusal)] { self->refuse(refusal); });
    });
  }

  // On the blocking pool: the checks in their order, then the archive is asked for.
  std::optional<Refusal> prepare(const std::string& profile) {
    const Server& server = *server_;
    if (profile != server.owner_profile_id) return Refusal{403, "profile mismatch"};
    if (starts_with(bundle_id_, "com.WavesAudio.")) return Refusal{403, "Waves plugins are managed by Waves Central"};
    auto recorded = core::plugin_paths::load(server.app);
    auto records = core::plugin_paths::paths_of(recorded, bundle_id_);
    if (records.empty()) return Refusal{404, fmt::format("plugin {} not on this machine", bundle_id_)};
    const platform::Layout& layout = server.app.layout();
    if (auto waves = layout.waves_prefix())
      for (const auto& r : records)
        if (starts_with(r.path, *waves)) return Refusal{403, "Waves-managed plugin"};
    if (gone_) return std::nullopt;  // nobody to build for
    auto signature = archive::signature(records, bundle_id_, layout);
    auto ticket = server.archives->request(
        bundle_id_, records, signature, [weak = weak_from_this()](core::Result<std::shared_ptr<const ArchiveFile>> archive) {
          if (auto self = weak.lock())
            asio::post(self->executor(), [self, archive = std::move(archive)] { self->on_archive(archive); });
        });
    if (ticket)
      asio::post(executor(), [self = shared_from_this(), ticket = std::shared_ptr<ServedArchives::Ticket>(std::move(ticket))] {
        if (self->phase_ == Phase::working) self->ticket_ = ticket;
      });
    return std::nullopt;
  }

  // Until the answer starts, a client that closes its connection gives its archive up.
  void watch_hang_up() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->phase_ != Phase::working) return;
      char byte;
      ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;  // its next request: it is still there
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_hang_up();
      self->gone_ = true;
      self->shut();
    });
  }

  void refuse(const Refusal& refusal) {
    if (phase_ != Phase::working) return;
    stop_watching();
    send(refusal.status, refusal.text, kText);
  }

  void on_archive(const core::Result<std::shared_ptr<const ArchiveFile>>& archive) {
    if (phase_ != Phase::working) return;
    stop_watching();
    if (!archive.ok()) return send(500, archive.error(), kText);
    if (!valid_header_value(bundle_id_)) return send(500, "build response: invalid X-Bundle-Id header value", kText);
    file_ = archive.value();
    sent_ = 0;
    log(fmt::format("[transfer-server] sending {} from {} ({} bytes)\n", bundle_id_, file_->path().string(), file_->size()));
    auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    res->set(http::field::content_type, "application/gzip");
    res->content_length(file_->size());
    res->set("X-Bundle-Id", bundle_id_);
    res->keep_alive(keep_alive_ && !stopping_);
    auto head = std::make_shared<http::response_serializer<http::empty_body>>(*res);
    stream_.expires_after(kWriteTime);
    http::async_write_header(stream_, *head, [self = shared_from_this(), res, head](beast::error_code ec, std::size_t) {
      self->stream_.expires_never();
      if (ec) return self->shut();
      self->keep_alive_ = res->keep_alive();
      self->send_body();
    });
  }

  void stop_watching() {
    phase_ = Phase::answering;
    ticket_.reset();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  // The archive in pieces of at most 64 KiB, each read from the file when the previous one
  // has gone out; a read that fails ends the answer short.
  void send_body() {
    if (sent_ == file_->size()) {
      file_.reset();
      return keep_alive_ ? read_head() : shut();
    }
    piece_.resize(kChunk);
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, file_->size() - sent_));
    ssize_t n = ::pread(file_->fd(), piece_.data(), want, static_cast<off_t>(sent_));
    if (n <= 0) return shut();
    stream_.expires_after(kWriteTime);
    asio::async_write(stream_, asio::buffer(piece_.data(), static_cast<std::size_t>(n)),
                      [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                        self->stream_.expires_never();
                        if (ec) return self->shut();
                        self->sent_ += written;
                        self->send_body();
                      });
  }

  // ---- small answers ------------------------------------------------------------------

  // Answers and closes the connection: its request may not have been read whole.
  void fail(int status, std::string_view text) {
    keep_alive_ = false;
    send(status, std::string(text), kText);
  }

  void send(int status, std::string body, const char* content_type) {
    phase_ = Phase::answering;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version_);
    if (content_type != nullptr) res->set(http::field::content_type, content_type);
    res->body() = std::move(body);
    res->keep_alive(keep_alive_ && !stopping_);
    res->prepare_payload();
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      self->stream_.expires_never();
      if (ec || !res->keep_alive()) return self->shut();
      self->read_head();
    });
  }

  void shut() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    ticket_.reset();
    file_.reset();
    busy_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    // Its place is free as its socket: work still finishing for it holds no connection.
    leave();
  }

  void leave() {
    if (left_) return;
    left_ = true;
    server_->leave(this, remote_);
  }

  std::shared_ptr<Server> server_;
  beast::tcp_stream stream_;
  asio::ip::address remote_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Phase phase_ = Phase::head;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool stopping_ = false;
  bool left_ = false;  // its place among the open connections given back
  // While a request is worked on, the server's threads keep serving although the connection
  // may have no operation of its own under way.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> busy_;
  std::string bundle_id_;
  std::atomic<bool> gone_ = false;
  std::shared_ptr<ServedArchives::Ticket> ticket_;
  std::shared_ptr<const ArchiveFile> file_;
  std::uint64_t sent_ = 0;
  std::vector<char> piece_;
};

void Server::accept() {
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    {
      std::lock_guard lock(self->mutex);
      if (self->stopping) return;
    }
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly instead of spinning.
      auto pause = std::make_shared<asio::steady_timer>(self->strand, std::chrono::milliseconds(100));
      pause->async_wait([self, pause](beast::error_code) { self->accept(); });
      return;
    }
    // A connection's work, its start included, runs on its own strand.
    if (auto connection = self->admit(std::move(socket)))
      asio::post(connection->executor(), [connection] { connection->start(); });
    self->accept();
  });
}

std::shared_ptr<Connection> Server::admit(tcp::socket socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return nullptr;
  std::lock_guard lock(mutex);
  std::size_t& from_there = per_address[remote.address()];
  if (stopping || open.size() >= kOpenLimit || from_there >= kPerAddress) {
    if (from_there == 0) per_address.erase(remote.address());
    return nullptr;  // the socket closes as it goes
  }
  ++from_there;
  auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), remote.address());
  open.emplace(connection.get(), connection);
  return connection;
}

void Server::leave(Connection* connection, const asio::ip::address& remote) {
  std::lock_guard lock(mutex);
  open.erase(connection);
  auto it = per_address.find(remote);
  if (it != per_address.end() && --it->second == 0) per_address.erase(it);
}

void Server::stop() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    for (auto& [_, weak] : open)
      if (auto c = weak.lock()) connections.push_back(std::move(c));
  }
  log("[transfer-server] shutdown signal received\n");
  // Shutting the listening socket down refuses new connections from this moment and frees
  // the port; the acceptor itself is closed on its strand.
  ::shutdown(listening_fd, SHUT_RDWR);
  asio::post(strand, [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
    self->listening.reset();
  });
  for (auto& c : connections) asio::post(c->executor(), [c] { c->finish(); });
}

}  // namespace

core::Result<ServerHandle> start(const core::App& app, const std::string& owner_profile_id, Options options) {
  auto server = std::make_shared<Server>(app, owner_profile_id, options);
  std::string address = fmt::format("0.0.0.0:{}", kTransferPort);
  tcp::endpoint endpoint(asio::ip::address_v4::any(), kTransferPort);
  beast::error_code ec;
  auto& acceptor = server->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Address reuse, but never a port shared with another listener.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) return core::err(fmt::format("bind {}: {}", address, std::strerror(ec.value())));
  server->listening_fd = acceptor.native_handle();

  // No serving thread runs yet: the first accept is armed here.
  server->accept();
  auto running = std::make_shared<std::atomic<unsigned>>(kServingThreads);
  log(fmt::format("[transfer-server] listening on {}\n", address));
  for (unsigned i = 0; i < kServingThreads; ++i) {
    app.executor.spawn_blocking([server, running] {
      server->io.run();
      if (--*running == 0) log("[transfer-server] stopped\n");
    });
  }
  ServerHandle handle;
  handle.owner_profile_id = owner_profile_id;
  handle.shutdown = [server] { server->stop(); };
  return handle;
}

}  // namespace lan::transfer_server
