// varnoth-cloud: the stand-in cloud service for development and tests.
//
//   varnoth-cloud --listen 127.0.0.1:PORT --data DIR [--admin EMAIL] [--delay-ms N]
//
// --delay-ms makes every request of the service (not of the control interface) wait N
// milliseconds before it is answered, as a service far away on the network would.
// Binds 127.0.0.1 only (port 0 picks a free one), keeps its state in DIR, prints
// "cloud stand-in listening on http://127.0.0.1:PORT" once it serves, and writes every
// e-mail code it issues to standard error instead of sending mail.

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "service.h"

namespace {

struct Options {
  int port = -1;
  std::filesystem::path data;
  std::optional<std::string> admin;
  int delay_ms = 0;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--listen") {
      const std::string host = "127.0.0.1:";
      if (value.rfind(host, 0) != 0) return std::nullopt;
      try {
        std::size_t used = 0;
        o.port = std::stoi(value.substr(host.size()), &used);
        if (used != value.size() - host.size() || o.port < 0 || o.port > 65535) return std::nullopt;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (flag == "--data") {
      o.data = value;
    } else if (flag == "--admin") {
      o.admin = value;
    } else if (flag == "--delay-ms") {
      try {
        std::size_t used = 0;
        o.delay_ms = std::stoi(value, &used);
        if (used != value.size() || o.delay_ms < 0) return std::nullopt;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || o.port < 0 || o.data.empty()) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: varnoth-cloud --listen 127.0.0.1:PORT --data DIR [--admin EMAIL] [--delay-ms N]\n");
    return 2;
  }

  // SIGINT and SIGTERM stop the server from a thread of their own.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    std::filesystem::create_directories(options->data);
    httplib::Server server;
    // Requests are answered concurrently (under the service's lock only while they touch its
    // state), so that a client's parallel requests each wait their delay at the same time.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The library's listen backlog of 5 drops the connections of a client that opens more at
    // once (the library rebuild opens one per machine); the socket's backlog is raised after
    // the bind.
    int listener = -1;
    server.set_socket_options([&listener](socket_t sock) {
      httplib::default_socket_options(sock);
      listener = sock;
    });
    int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                  : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port > 0 && listener >= 0) ::listen(listener, SOMAXCONN);
    if (port <= 0) {
      std::fprintf(stderr, "varnoth-cloud: cannot listen on 127.0.0.1:%d\n", options->port);
      return 1;
    }

    standin::Service service(server, options->data, options->admin);
    service.set_delay(std::chrono::milliseconds(options->delay_ms));
    standin::add_control_routes(service);
    standin::add_account_routes(service);
    standin::add_plugin_routes(service);
    standin::add_library_routes(service);
    standin::add_catalog_routes(service);
    standin::add_chain_routes(service);
    // Whatever no area serves is logged and answered 404 (and can be faulted).
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
      service.on(method, ".*", [](const standin::Request&, standin::Response& res) {
        standin::Service::fail(res, 404, "Not Found");
      });

    // The library's stop does nothing before its accept loop runs, so a signal that comes
    // right after the start (a short test) waits for the loop before stopping it. The
    // library's stop waits for every request under way: those held by a delay are ended first.
    std::thread stopper([&server, &service, stop_signals] {
      int signal = 0;
      sigwait(&stop_signals, &signal);
      service.stop();
      while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      server.stop();
    });
    stopper.detach();

    std::cout << "cloud stand-in listening on http://127.0.0.1:" << port << std::endl;
    server.listen_after_bind();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnoth-cloud: %s\n", e.what());
    return 1;
  }
  return 0;
}
