#include "lan/transfer_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <httplib.h>

#include "core/plugin_paths.h"
#include "lan/archive.h"
#include "platform/utf8.h"

namespace lan::transfer_server {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kChunk = 65536;
constexpr const char* kText = "text/plain; charset=utf-8";

void log(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Removes served archives after their delay, on one thread for the whole process; a removal
// that fails is ignored.
class DelayedRemoval {
 public:
  static DelayedRemoval& instance() {
    static auto* removal = new DelayedRemoval;  // lives to the end of the process
    return *removal;
  }
  void schedule(fs::path file, std::chrono::milliseconds delay) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    timer->async_wait([timer, file = std::move(file)](const boost::system::error_code&) {
      std::error_code ignored;
      fs::remove(file, ignored);
    });
  }

 private:
  DelayedRemoval() : work_(io_.get_executor()), thread_([this] { io_.run(); }) { thread_.detach(); }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

struct ServerState {
  core::App app;
  std::string owner_profile_id;
  Options options;
};

void text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kText);
}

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

std::string profile_header(const httplib::Request& req) {
  if (!req.has_header("X-Profile-Id")) return "";
  std::string v = req.get_header_value("X-Profile-Id");
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "";
  return v;
}

std::string new_archive_name() {
  return fmt::format("varnoth-server-{}.tar.gz", boost::uuids::to_string(boost::uuids::random_generator()()));
}

void plugin_handler(const ServerState& state, const std::string& bundle_id, const httplib::Request& req,
                    httplib::Response& res) {
  if (profile_header(req) != state.owner_profile_id) return text(res, 403, "profile mismatch");
  if (starts_with(bundle_id, "com.WavesAudio.")) return text(res, 403, "Waves plugins are managed by Waves Central");
  auto recorded = core::plugin_paths::load(state.app);
  auto records = core::plugin_paths::paths_of(recorded, bundle_id);
  if (records.empty()) return text(res, 404, fmt::format("plugin {} not on this machine", bundle_id));
  const platform::Layout& layout = state.app.layout();
  if (auto waves = layout.waves_prefix())
    for (const auto& r : records)
      if (starts_with(r.path, *waves)) return text(res, 403, "Waves-managed plugin");

  fs::path archive_path = state.app.layout().temp_dir / new_archive_name();
  std::promise<core::Result<std::uint64_t>> built;
  auto done = built.get_future();
  state.app.executor.spawn_blocking([&built, &layout, archive_path, records, bundle_id] {
    try {
      built.set_value(archive::build_plugin_archive(archive_path, records, bundle_id, layout));
    } catch (const std::exception& e) {
      built.set_value(core::err(fmt::format("spawn_blocking: {}", e.what())));
    }
  });
  auto size = done.get();
  if (!size.ok()) return text(res, 500, size.error());
  log(fmt::format("[transfer-server] packed {} → {} ({} bytes)\n", bundle_id, archive_path.string(), *size));

  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text(res, 500, fmt::format("open tar for stream: {}", std::strerror(errno)));
  // The announced length is the opened file's own size, so it always matches the body.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return text(res, 500, fmt::format("open tar for stream: {}", std::strerror(error)));
  }
  DelayedRemoval::instance().schedule(archive_path, state.options.removal_delay);
  if (!valid_header_value(bundle_id)) {
    ::close(fd);
    return text(res, 500, "build response: invalid X-Bundle-Id header value");
  }
  res.status = 200;
  res.set_header("X-Bundle-Id", bundle_id);
  res.set_content_provider(
      static_cast<std::size_t>(st.st_size), "application/gzip",
      [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(length, kChunk), 0);
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n <= 0) return false;  // a read error ends the response short
        return sink.write(buffer.data(), static_cast<std::size_t>(n));
      },
      [fd](bool) { ::close(fd); });
}

// Routing on the request target as it arrived, so that "/plugin/a%2Fb" is one segment.
void route(const ServerState& state, const httplib::Request& req, httplib::Response& res) {
  std::string_view target = req.target;
  target = target.substr(0, target.find('?'));
  bool get = req.method == "GET";
  if (target == "/health") {
    if (!get) return void(res.status = 405);
    return text(res, 200, "ok");
  }
  constexpr std::string_view plugin = "/plugin/";
  if (starts_with(target, plugin)) {
    std::string_view segment = target.substr(plugin.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) return void(res.status = 404);
    if (!get) return void(res.status = 405);
    std::string bundle_id = percent_decode(segment);
    if (!platform::is_valid_utf8(bundle_id)) return text(res, 400, "Invalid URL");
    return plugin_handler(state, bundle_id, req, res);
  }
  res.status = 404;
}

}  // namespace

core::Result<ServerHandle> start(const core::App& app, const std::string& owner_profile_id, Options options) {
  auto state = std::make_shared<const ServerState>(ServerState{app, owner_profile_id, options});
  auto server = std::make_shared<httplib::Server>();
  // Address reuse, but never a port shared with another listener. The listening socket is
  // kept for the graceful stop.
  auto listener = std::make_shared<std::atomic<int>>(-1);
  server->set_socket_options([listener](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listener = sock;
  });
  server->set_keep_alive_timeout(1);
  server->set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    route(*state, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  std::string address = fmt::format("0.0.0.0:{}", kTransferPort);
  errno = 0;
  if (!server->bind_to_port("0.0.0.0", kTransferPort)) {
    int error = errno != 0 ? errno : EADDRINUSE;
    return core::err(fmt::format("bind {}: {}", address, std::strerror(error)));
  }
  ::listen(*listener, 128);
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  app.executor.spawn_blocking([server, address, stopping] {
    log(fmt::format("[transfer-server] listening on {}\n", address));
    bool served = server->listen_after_bind();
    if (!served && !*stopping) log("[transfer-server] error: the listener failed\n");
    log("[transfer-server] stopped\n");
  });
  ServerHandle handle;
  handle.owner_profile_id = owner_profile_id;
  // Shutting the listening socket down ends the accept loop at once and frees the port; the
  // library then waits for its connections: responses in progress run to their end (its own
  // stop would cut them short) and idle keep-alive connections close after a second.
  handle.shutdown = [listener, stopping] {
    if (stopping->exchange(true)) return;
    log("[transfer-server] shutdown signal received\n");
    ::shutdown(*listener, SHUT_RDWR);
  };
  return handle;
}

}  // namespace lan::transfer_server
