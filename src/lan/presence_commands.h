#pragma once
// The presence and reachability commands of the page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"
#include "lan/presence.h"
#include "platform/words.h"

namespace lan {

// Whether peers can open a connection to this machine's transfer port.
struct InboundCheck {
  bool reachable = false;
  std::optional<std::string> lan_ip;
  std::optional<std::string> reason;

  bool operator==(const InboundCheck&) const = default;
};

// Publishes this machine and starts the transfer server; needs a stored profile.
core::Status presence_start(const core::App& app, std::int32_t machineId, std::string machineName, std::string model);
core::Status presence_stop(const core::App& app);
// The stored sign-in `from` is about to give way to one of the account `to` (none: signed
// out). Unless the same account signs in again, presence stops as `presence_stop` stops it,
// whatever start arrived after it, its retry included, and no start made with `from` takes
// effect.
void account_changing(const core::App& app, const core::AuthState& from, const std::optional<std::string>& to);
std::vector<OnlineMachine> presence_list(const core::App& app);
InboundCheck check_inbound_reachable(const core::App& app);

// The probe of `check_inbound_reachable` against a given address (dotted IPv4) and port; its
// reasons in the words of the given face.
InboundCheck probe_inbound(const platform::Words& words, const std::optional<std::string>& lan_ip,
                           std::uint16_t port);

}  // namespace lan

template <>
struct core::Record<lan::InboundCheck> {
  static constexpr const char* name = "InboundCheck";
  static constexpr auto fields = std::make_tuple(required("reachable", &lan::InboundCheck::reachable),
                                                 optional("lan_ip", &lan::InboundCheck::lan_ip),
                                                 optional("reason", &lan::InboundCheck::reason));
};
