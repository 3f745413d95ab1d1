#pragma once
// Presence of the account's machines on the local network: this copy's published service,
// the browse for the others and the map of the peers seen.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/auth_store.h"
#include "core/record.h"
#include "lan/listen_retry.h"
#include "lan/mdns/responder.h"
#include "platform/interfaces.h"

namespace lan {

inline constexpr const char* kServiceType = "_varnoth._tcp.local.";
inline constexpr const char* kAppVersion = "0.1.0";

// One peer of the same account on the network.
struct OnlineMachine {
  std::int32_t machine_id = 0;
  std::string machine_name;
  std::string model;
  std::string platform;
  std::string ip;
  std::uint16_t port = 0;
  std::string version;

  bool operator==(const OnlineMachine&) const = default;
};

using InterfaceList = std::optional<std::vector<platform::InterfaceAddress>>;

// The peers seen, shared by the browse tasks and the commands.
struct Machines {
  std::mutex lock;
  std::map<std::int32_t, OnlineMachine> by_id;
};

// One per process, created by the setup step and never replaced.
struct PresenceState {
  std::shared_ptr<mdns::Responder> daemon;
  // The system's interface list (tests give their own).
  std::function<InterfaceList()> interfaces;
  std::shared_ptr<Machines> machines = std::make_shared<Machines>();
  std::mutex registered_lock;
  std::optional<std::string> registered;  // full name of this copy's registration
  // The profile id that the newest browse filters with, none before the first start.
  std::optional<std::string> browse_profile_id;
  // The newest browse: its stream, and the end of its task. A start that browses anew closes
  // the stream it replaces and waits for that task to end.
  std::shared_ptr<mdns::EventStream> browse_stream;
  std::shared_future<void> browse_ended;
  // `presence_start` and `presence_stop` take turns on it, in the order they run; by the
  // router's numbers of their invocations, `stopped_through` is the latest stop that ran,
  // which no start that arrived before it outlives, and `started_through` the latest start
  // that ran, which no stop that arrived before it undoes.
  std::mutex commands_turn;
  std::uint64_t stopped_through = 0;
  std::uint64_t started_through = 0;
  // The sign-in that has begun to end (a sign-out, a sign-in as another account): no start
  // made with it takes effect, although the store may still hold it while a sign-out waits
  // for the service. A new sign-in, of any account, carries a token of its own.
  std::optional<core::AuthState> leaving_sign_in;
  // While the transfer server cannot listen, nothing is published for it: a start arms this
  // retry, which starts the server and publishes once the port is free. The next start, a stop
  // or a change of account cancels it (all under `commands_turn`).
  std::shared_ptr<ListenRetry> listen_retry;
  std::chrono::milliseconds listen_retry_interval = std::chrono::seconds(2);

  // PresenceState::new: the system's responder (record lifetimes from VARNOTH_MDNS_TTLS,
  // "HOST,SERVICE" seconds, when set) and interface list; "mDNS daemon init: {}" on failure.
  static core::Result<std::shared_ptr<PresenceState>> create();
  // With a given responder and interface list: tells the responder to leave every VPN
  // interface alone.
  static std::shared_ptr<PresenceState> create(std::shared_ptr<mdns::Responder> daemon,
                                              std::function<InterfaceList()> interfaces);
};

namespace presence {

// Interface names of VPN tunnels: "utun", "ipsec", "tun", "tap" or "ppp" at the start.
bool is_vpn_interface(std::string_view name);
// This machine's private IPv4 address: "en" interfaces first, then the others, list order.
std::optional<std::string> pick_lan_ip(const InterfaceList& list);
std::optional<std::string> pick_lan_ip(const PresenceState& state);
// An optional sign and decimal digits only, within the 32-bit signed range.
std::optional<std::int32_t> parse_machine_id(std::string_view text);

// Publishes this machine and browses anew. Unless `publish`, the registration of an earlier
// start is withdrawn and nothing is published (the transfer server does not listen).
core::Status start(const core::App& app, PresenceState& state, const std::string& profile_id,
                   std::int32_t machine_id, const std::string& machine_name, const std::string& model,
                   bool publish = true);
// Publishes this machine as a start does, replacing the earlier registration, without browsing.
core::Status publish(const core::App& app, PresenceState& state, const std::string& profile_id,
                     std::int32_t machine_id, const std::string& machine_name, const std::string& model);
void stop(PresenceState& state);
std::vector<OnlineMachine> snapshot(PresenceState& state);

}  // namespace presence
}  // namespace lan

template <>
struct core::Record<lan::OnlineMachine> {
  static constexpr const char* name = "OnlineMachine";
  static constexpr auto fields = std::make_tuple(
      required("machine_id", &lan::OnlineMachine::machine_id),
      required("machine_name", &lan::OnlineMachine::machine_name), required("model", &lan::OnlineMachine::model),
      required("platform", &lan::OnlineMachine::platform), required("ip", &lan::OnlineMachine::ip),
      required("port", &lan::OnlineMachine::port), required("version", &lan::OnlineMachine::version));
};
