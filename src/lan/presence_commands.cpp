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

// Stops the server held in the slot, if any: the port is free when this returns.
void stop_server(ServerSlot& slot) {
  std::lock_guard lock(slot.lock);
  if (slot.handle && slot.handle->shutdown) slot.handle->shutdown();
  slot.handle.reset();
}

// Starts the server when none is held; a server held for another account is stopped first,
// so that the previous account's peers are not served. Answers whether this call started it,
// or the listen error.
core::Result<bool> ensure_server(const core::App& app, const std::string& profile_id) {
  auto& slot = *app.state.server_handle;
  std::lock_guard lock(slot.lock);
  if (slot.handle && slot.handle->owner_profile_id != profile_id) {
    if (slot.handle->shutdown) slot.handle->shutdown();
    slot.handle.reset();
  }
  if (slot.handle) return false;
  auto started = transfer_server::start(app, profile_id);
  if (!started.ok()) return core::err(started.error());
  slot.handle = std::move(*started);
  return true;
}

void cancel_retry(PresenceState& state) {
  if (auto retry = std::exchange(state.listen_retry, nullptr)) retry->cancel();
}

// Ends what the starts did: the retry, the registration and the server.
void stop_all(const core::App& app, PresenceState& state) {
  cancel_retry(state);
  presence::stop(state);
  stop_server(*app.state.server_handle);
}

// Tries the server's listen again every interval; once it listens, publishes the machine.
void retry_listen(const core::App& app, PresenceState& state, const std::string& profile_id, std::int32_t machine_id,
                  const std::string& machine_name, const std::string& model) {
  std::fprintf(stderr, "[presence] not published while the transfer server cannot listen; trying again every %lld ms\n",
               static_cast<long long>(state.listen_retry_interval.count()));
  state.listen_retry = ListenRetry::start(
      app.executor, state.listen_retry_interval,
      [app, presence = app.state.presence_state, profile_id, machine_id, machine_name, model] {
        auto started = ensure_server(app, profile_id);
        if (!started.ok()) return false;
        if (auto published = presence::publish(app, *presence, profile_id, machine_id, machine_name, model);
            !published.ok())
          std::fprintf(stderr, "[presence] not published: %s\n", published.error().c_str());
        return true;
      });
}

}  // namespace

// Starts and stops take turns, and each keeps to the order in which they arrived, whichever
// runs first. A start that arrived before a stop which has already run starts nothing: the
// page stopped presence after asking for it (it does at sign-out), and no server or
// registration of that start may outlive the stop's answer. A stop that arrived before a start
// which has already run leaves that start's presence alone.
//
// A server that cannot listen is the start's error, so that the page does not take this
// machine for reachable, and nothing is published for it (the port would lead to whatever
// holds it): the machine still browses, and is published once a retry finds the port free.
//
// Once a sign-in has begun to end, no start made with it takes effect, whenever it arrived.
core::Status presence_start(const core::App& app, std::int32_t machineId, std::string machineName, std::string model) {
  const std::uint64_t arrived = core::invocation_order();
  auto& state = *app.state.presence_state;
  std::lock_guard turn(state.commands_turn);
  auto auth = core::auth_store::load(app);
  if (!auth.profile || auth == state.leaving_sign_in) return core::err("not authenticated");
  if (arrived < state.stopped_through) return {};
  state.started_through = std::max(state.started_through, arrived);
  cancel_retry(state);
  const std::string& profile_id = auth.profile->id;
  auto served = ensure_server(app, profile_id);
  if (!served.ok()) std::fprintf(stderr, "[transfer-server] failed to start: %s\n", served.error().c_str());
  if (auto started = presence::start(app, state, profile_id, machineId, machineName, model, served.ok());
      !started.ok()) {
    if (served.ok() && *served) stop_server(*app.state.server_handle);  // the server is left as it was
    return started;
  }
  if (served.ok()) return {};
  retry_listen(app, state, profile_id, machineId, machineName, model);
  return std::move(served).take_error();
}

core::Status presence_stop(const core::App& app) {
  const std::uint64_t arrived = core::invocation_order();
  auto& state = *app.state.presence_state;
  std::lock_guard turn(state.commands_turn);
  state.stopped_through = std::max(state.stopped_through, arrived);
  if (arrived < state.started_through) return {};
  stop_all(app, state);
  return {};
}

void account_changing(const core::App& app, const core::AuthState& from, const std::optional<std::string>& to) {
  if (to && from.profile && from.profile->id == *to) return;  // the same account: its presence goes on
  auto& state = *app.state.presence_state;
  std::lock_guard turn(state.commands_turn);
  state.leaving_sign_in = from;
  state.stopped_through = std::max(state.stopped_through, core::invocation_order());
  stop_all(app, state);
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
