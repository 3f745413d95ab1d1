/*
 * Publishes this machine as an mDNS service and keeps a map of the peers that a browse resolves. A
 * start registers the service, opens a new stream, retires the browse before it and hands the
 * stream to a task on the blocking pool; that task filters events by account, updates the map and
 * emits online and offline events. The map has its own lock, shared with the task, while another
 * lock guards the registration and the browse fields. Starts, stops and publishes must be ordered
 * by the caller, because neither lock is held across a whole operation.
 */
#include "lan/presence.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "lan/mdns/packet.h"
#include "lan/transfer_server.h"

namespace lan {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void log(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

bool is_private(std::uint32_t a) {
  std::uint32_t first = a >> 24, second = (a >> 16) & 0xff;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

// The value of a TXT entry whose UTF-8 text is cut, at a character boundary, so that
// "key=value" fits in one 255-byte string.
std::string fit_txt_value(const std::string& key, const std::string& value) {
  // For the key "machine_name" this is 255 - 12 - 1 = 242 bytes. The key must be shorter than 255
  // bytes, or the unsigned subtraction wraps.
  std::size_t room = 255 - key.size() - 1;
  if (value.size() <= room) return value;
  // `value[cut]` is the first byte dropped, and it exists because the value is longer than `room`.
  // While it is a continuation byte the cut moves back, so a two-byte character at 241 and 242 is
  // dropped whole and 241 bytes remain.
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return value.substr(0, cut);
}

// TXT lookup: the key without regard to letter case, the first match; no value, or a value
// that is not UTF-8, reads as "".
std::optional<std::string> txt_value(const std::vector<mdns::TxtProperty>& txt, std::string_view key) {
  for (const auto& p : txt) {
    if (!mdns::same_name(p.key, key)) continue;
    if (!p.value || !core::is_valid_utf8(*p.value)) return std::string();
    return *p.value;
  }
  // Reached when the key is missing altogether; on_resolved relies on this to tell an absent entry
  // from an empty one.
  return std::nullopt;
}

// A looser choice than pick_lan_ip: public, link-local and tunnel addresses count too. `found` is
// false for a missing list as well as for one without a match.
std::uint32_t first_ipv4_non_loopback(const InterfaceList& list, bool& found) {
  found = false;
  if (!list) return 0;
  for (const auto& a : *list)
    if (a.ipv4 && !a.loopback) {
      found = true;
      return a.address;
    }
  return 0;
}

void emit(const core::App& app, const std::string& event, const core::Json& payload) {
  try {
    app.events.emit(event, payload);
  } catch (...) {
    // A failed emission is ignored.
  }
}

struct BrowseFilter {
  std::string profile_id;
  std::int32_t machine_id;
};

// Runs on the browse task. Records of another account, without a readable machine id, or of this
// machine itself are dropped before the map is touched.
void on_resolved(const core::App& app, Machines& machines, const BrowseFilter& own, const mdns::ServiceInfo& info) {
  auto profile = txt_value(info.txt, "profile_id").value_or("");
  if (profile != own.profile_id) return;
  auto id_text = txt_value(info.txt, "machine_id");
  if (!id_text) return;
  auto id = presence::parse_machine_id(*id_text);
  if (!id || *id == own.machine_id) return;
  OnlineMachine m;
  m.machine_id = *id;
  m.machine_name = txt_value(info.txt, "machine_name").value_or("");
  m.model = txt_value(info.txt, "model").value_or("");
  // The default applies when the key is absent; a platform entry that is present but empty stays
  // "".
  m.platform = txt_value(info.txt, "platform").value_or("unknown");
  m.ip = info.addresses.empty() ? "0.0.0.0" : mdns::ipv4_text(*info.addresses.begin());
  m.port = info.port;
  m.version = txt_value(info.txt, "version").value_or("");
  {
    std::lock_guard lock(machines.lock);
    machines.by_id[m.machine_id] = m;
  }
  // Emitted after the lock is released, since a listener that called snapshot on this thread would
  // otherwise lock the same mutex twice.
  emit(app, "presence_online", core::to_json(m));
  log(fmt::format("[presence] online: machine_id={}\n", m.machine_id));
}

// A removal carries no TXT data, so the id is read back from the first label:
// "Varnoth-12._varnoth._tcp.local." gives 12. The prefix must stay the same as the one publish
// puts in the instance name.
void on_removed(const core::App& app, Machines& machines, const std::string& full_name) {
  std::string label = full_name.substr(0, full_name.find('.'));
  constexpr std::string_view prefix = "Varnoth-";
  if (label.size() <= prefix.size() || !starts_with(label, prefix)) return;
  auto id = presence::parse_machine_id(std::string_view(label).substr(prefix.size()));
  if (!id) return;
  bool removed;
  {
    std::lock_guard lock(machines.lock);
    removed = machines.by_id.erase(*id) != 0;
  }
  // An id that was not in the map, such as this machine's own, causes no offline event.
  if (!removed) return;
  emit(app, "presence_offline", core::Json{{"machine_id", *id}});
  log(fmt::format("[presence] offline: machine_id={}\n", *id));
}

void browse_task(core::App app, std::shared_ptr<mdns::EventStream> stream, std::shared_ptr<Machines> machines,
                 BrowseFilter own) {
  // next() hands out what is still queued after a close, so the loop ends once the stream is both
  // closed and drained. Events other than resolutions and removals are ignored.
  while (auto event = stream->next()) {
    if (auto* r = std::get_if<mdns::ServiceResolved>(&*event))
      on_resolved(app, *machines, own, r->info);
    else if (auto* g = std::get_if<mdns::ServiceRemoved>(&*event))
      on_removed(app, *machines, g->full_name);
  }
  log("[presence] browser channel closed\n");
}

// Tells that a browse task has ended, or will never run, when the last copy of it goes.
struct TaskEnd {
  std::promise<void> done;
  ~TaskEnd() { done.set_value(); }
};

// Ends the browse a newer one replaced: its stream is closed, and its task, which holds a
// thread of the blocking pool while it waits, has ended when this returns.
void end_browse(std::shared_ptr<mdns::EventStream> stream, std::shared_future<void> ended) {
  if (!stream) return;
  // The close must come before the wait: the task may be blocked in next(), and waiting first
  // would never return.
  stream->close();
  if (ended.valid()) ended.wait();
}

mdns::Ttls ttls_from_environment() {
  mdns::Ttls ttls;
  const char* text = std::getenv("VARNOTH_MDNS_TTLS");
  if (text == nullptr) return ttls;
  unsigned host = 0, service = 0;
  // Both numbers must parse and be above zero, or both defaults stay: "10,20" sets host 10 and
  // service 20, while "60" changes nothing. A zero TTL would announce a record as withdrawn.
  if (std::sscanf(text, "%u,%u", &host, &service) == 2 && host > 0 && service > 0) {
    ttls.host = host;
    ttls.service = service;
  }
  return ttls;
}

}  // namespace

core::Result<std::shared_ptr<PresenceState>> PresenceState::create() {
  auto daemon = mdns::make_asio_responder(ttls_from_environment());
  if (!daemon.ok()) return core::err(fmt::format("mDNS daemon init: {}", daemon.error()));
  return create(std::move(*daemon), [] { return platform::interface_addresses(); });
}

std::shared_ptr<PresenceState> PresenceState::create(std::shared_ptr<mdns::Responder> daemon,
                                                    std::function<InterfaceList()> interfaces) {
  auto state = std::make_shared<PresenceState>();
  state->daemon = std::move(daemon);
  state->interfaces = std::move(interfaces);
  if (auto list = state->interfaces()) {
    std::set<std::string> seen;
    for (const auto& a : *list) {
      // A name can occur more than once in the list, so the set lets each interface be handled
      // once. A failure to disable one does not stop the rest.
      if (!seen.insert(a.name).second || !presence::is_vpn_interface(a.name)) continue;
      (void)state->daemon->disable_interface(a.name);
      log(fmt::format("[presence] disabled VPN interface from mDNS: {}\n", a.name));
    }
  }
  return state;
}

namespace presence {

bool is_vpn_interface(std::string_view name) {
  for (std::string_view prefix : {"utun", "ipsec", "tun", "tap", "ppp"})
    if (starts_with(name, prefix)) return true;
  return false;
}

std::optional<std::string> pick_lan_ip(const InterfaceList& list) {
  if (!list) return std::nullopt;
  std::optional<std::string> other;
  for (const auto& a : *list) {
    if (!a.ipv4) continue;
    std::uint32_t first = a.address >> 24, second = (a.address >> 16) & 0xff;
    if (first == 127 || (first == 169 && second == 254) || (first >= 224 && first <= 239)) continue;
    if (is_vpn_interface(a.name) || !is_private(a.address)) continue;
    if (starts_with(a.name, "en")) return mdns::ipv4_text(a.address);
    if (!other) other = mdns::ipv4_text(a.address);
  }
  return other;
}

std::optional<std::string> pick_lan_ip(const PresenceState& state) { return pick_lan_ip(state.interfaces()); }

std::optional<std::int32_t> parse_machine_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Checked after each digit, so long input cannot overflow the 64-bit value. 2147483648 itself
    // passes here because it is the magnitude of the lowest id, -2147483648; the range test below
    // rejects it when positive.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

namespace {

// Withdraws this copy's registration, when there is one; the name it had.
std::optional<std::string> withdraw(PresenceState& state) {
  // Taking the name and unregistering happen under one lock, so two callers cannot withdraw the
  // same registration. The name is forgotten even when the responder reports an error.
  std::lock_guard lock(state.registered_lock);
  std::optional<std::string> name = std::exchange(state.registered, std::nullopt);
  if (name) (void)state.daemon->unregister(*name);
  return name;
}

}  // namespace

core::Status publish(const core::App& app, PresenceState& state, const std::string& profile_id,
                     std::int32_t machine_id, const std::string& machine_name, const std::string& model) {
  std::string address;
  if (auto ip = pick_lan_ip(state)) {
    address = *ip;
  } else {
    log("[presence] WARN: pick_lan_ip returned None, falling back to first_non_loopback_ipv4\n");
    bool found = false;
    auto fallback = first_ipv4_non_loopback(state.interfaces(), found);
    address = found ? mdns::ipv4_text(fallback) : "0.0.0.0";
  }
  log(fmt::format("[presence] selected LAN IP: {}\n", address));

  std::string instance = fmt::format("Varnoth-{}", machine_id);
  std::string host = fmt::format("varnoth-{}.local.", machine_id);
  std::vector<mdns::TxtProperty> txt = {
      {"profile_id", profile_id},
      {"machine_id", std::to_string(machine_id)},
      {"machine_name", fit_txt_value("machine_name", machine_name)},
      {"model", fit_txt_value("model", model)},
      {"platform", app.platform.name},
      {"version", kAppVersion},
  };
  // Built before the old registration is withdrawn, so invalid data leaves that one in place. A
  // failure in register_service comes after the withdrawal and leaves nothing recorded as
  // published.
  auto info = mdns::ServiceInfo::make(kServiceType, instance, host, address, kTransferPort, std::move(txt));
  if (!info.ok()) return core::err(fmt::format("mDNS ServiceInfo: {}", info.error()));

  withdraw(state);
  if (auto r = state.daemon->register_service(*info); !r.ok()) return core::err(fmt::format("mDNS register: {}", r.error()));
  {
    std::lock_guard lock(state.registered_lock);
    state.registered = info->full_name();
  }
  log(fmt::format("[presence] published {} on {}:{} (platform={})\n", instance, address, kTransferPort,
                  app.platform.name));
  return {};
}

core::Status start(const core::App& app, PresenceState& state, const std::string& profile_id,
                   std::int32_t machine_id, const std::string& machine_name, const std::string& model,
                   bool publish_it) {
  if (!publish_it) {
    withdraw(state);
  } else if (auto published = publish(app, state, profile_id, machine_id, machine_name, model); !published.ok()) {
    return published;
  }

  // Opened before the old browse is closed: if this fails, the earlier stream and its task carry
  // on. Events that arrive before the new task runs wait in the stream's queue.
  auto stream = state.daemon->browse(kServiceType);
  if (!stream.ok()) return core::err(fmt::format("mDNS browse: {}", stream.error()));
  // The task waits on its stream, so it runs on the blocking pool.
  auto ended = std::make_shared<TaskEnd>();
  std::shared_future<void> task_ended = ended->done.get_future().share();
  // The peers of another account are not kept once this one starts.
  bool other_account;
  std::shared_ptr<mdns::EventStream> replaced;
  std::shared_future<void> replaced_ended;
  {
    std::lock_guard lock(state.registered_lock);
    // False on the first start, when no profile is recorded, and on a restart for the same
    // account, which keeps its peers.
    other_account = state.browse_profile_id && *state.browse_profile_id != profile_id;
    state.browse_profile_id = profile_id;
    replaced = std::exchange(state.browse_stream, *stream);
    replaced_ended = std::exchange(state.browse_ended, task_ended);
  }
  // Waits outside `registered_lock`, and before the map is cleared: an old task still running
  // could otherwise put a peer of the former account back after the clear.
  end_browse(std::move(replaced), std::move(replaced_ended));
  if (other_account) {
    std::lock_guard lock(state.machines->lock);
    state.machines->by_id.clear();
  }
  // The closure holds a copy of `ended`, so a task dropped without running still signals its end
  // when the closure is destroyed.
  app.executor.spawn_blocking(
      [app, stream = *stream, machines = state.machines, own = BrowseFilter{profile_id, machine_id}, ended]() mutable {
        browse_task(app, stream, machines, own);
        // Signals the end now, whenever the pool gets round to destroying the closure.
        ended.reset();
      });
  return {};
}

// Withdraws the registration and empties the map without offline events. The browse stream is not
// closed here; the next successful start replaces it.
void stop(PresenceState& state) {
  if (auto name = withdraw(state)) log(fmt::format("[presence] unregistered {}\n", *name));
  std::lock_guard lock(state.machines->lock);
  state.machines->by_id.clear();
}

// Copies under the lock, so the caller can use the list freely; the order is ascending machine id,
// that of the map.
std::vector<OnlineMachine> snapshot(PresenceState& state) {
  std::lock_guard lock(state.machines->lock);
  std::vector<OnlineMachine> out;
  for (const auto& [id, m] : state.machines->by_id) out.push_back(m);
  return out;
}

}  // namespace presence
}  // namespace lan
