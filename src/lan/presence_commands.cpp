#include "lan/presence_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/auth_store.h"
#include "core/command.h"
#include "lan/transfer_server.h"

namespace lan {
namespace {

constexpr int kProbeTimeoutMs = 2000;

// Starts the server when none is held; a server held for another account is stopped first,
// so that the previous account's peers are not served. A server that cannot listen is the
// start's error: the page must not take this machine for reachable.
core::Status ensure_server(const core::App& app, const std::string& profile_id) {
  auto& slot = *app.state.server_handle;
  std::lock_guard lock(slot.lock);
  if (slot.handle && slot.handle->owner_profile_id != profile_id) {
    if (slot.handle->shutdown) slot.handle->shutdown();
    slot.handle.reset();
  }
  if (slot.handle) return {};
  auto started = transfer_server::start(app, profile_id);
  if (!started.ok()) {
    std::fprintf(stderr, "[transfer-server] failed to start: %s\n", started.error().c_str());
    return std::move(started).take_error();
  }
  slot.handle = std::move(*started);
  return {};
}

}  // namespace

// Starts and stops take turns, and each keeps to the order in which they arrived, whichever
// runs first. A start that arrived before a stop which has already run starts nothing: the
// page stopped presence after asking for it (it does at sign-out), and no server or
// registration of that start may outlive the stop's answer. A stop that arrived before a start
// which has already run leaves that start's presence alone.
core::Status presence_start(const core::App& app, std::int32_t machineId, std::string machineName, std::string model) {
  const std::uint64_t arrived = core::invocation_order();
  auto& state = *app.state.presence_state;
  std::lock_guard turn(state.commands_turn);
  auto auth = core::auth_store::load(app);
  if (!auth.profile) return core::err("not authenticated");
  if (arrived < state.stopped_through) return {};
  state.started_through = std::max(state.started_through, arrived);
  if (auto started = presence::start(app, state, auth.profile->id, machineId, machineName, model); !started.ok())
    return started;
  return ensure_server(app, auth.profile->id);
}

core::Status presence_stop(const core::App& app) {
  const std::uint64_t arrived = core::invocation_order();
  auto& state = *app.state.presence_state;
  std::lock_guard turn(state.commands_turn);
  state.stopped_through = std::max(state.stopped_through, arrived);
  if (arrived < state.started_through) return {};
  presence::stop(state);
  auto& slot = *app.state.server_handle;
  std::lock_guard lock(slot.lock);
  if (slot.handle && slot.handle->shutdown) slot.handle->shutdown();
  slot.handle.reset();
  return {};
}

std::vector<OnlineMachine> presence_list(const core::App& app) {
  return presence::snapshot(*app.state.presence_state);
}

InboundCheck check_inbound_reachable(const core::App& app) {
  return probe_inbound(platform::words_for(app.platform.name), presence::pick_lan_ip(*app.state.presence_state),
                       kTransferPort);
}

InboundCheck probe_inbound(const platform::Words& words, const std::optional<std::string>& lan_ip,
                           std::uint16_t port) {
  InboundCheck check;
  if (!lan_ip) {
    check.reason = "Не удалось определить LAN-IP машины — нет сетевого интерфейса с приватным адресом.";
    return check;
  }
  check.lan_ip = lan_ip;
  auto refused = [&](int error) {
    check.reason =
        fmt::format("Соединение отклонено: {}. {}", std::system_category().message(error), words.refused_cause);
    return check;
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, lan_ip->c_str(), &to.sin_addr) != 1) return refused(EINVAL);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refused(errno);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  int error = rc == 0 ? 0 : errno;
  if (rc != 0 && error == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, kProbeTimeoutMs);
    if (ready == 0) {
      close(fd);
      check.reason =
          "Соединение зависло (timeout 2s). Обычно это означает firewall с drop-стратегией или Wi-Fi client "
          "isolation на роутере.";
      return check;
    }
    socklen_t len = sizeof error;
    error = ready < 0 ? errno : 0;
    if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  }
  close(fd);
  if (error != 0) return refused(error);
  check.reachable = true;
  return check;
}

}  // namespace lan
