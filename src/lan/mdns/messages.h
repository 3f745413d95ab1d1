#pragma once
// The messages the responder sends for a published service and for a browse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"

namespace lan::mdns {

// PTR, SRV, TXT and the host's A records, with their lifetimes (or `ttl` for all of them);
// a service without addresses answers with the interface's own address.
std::vector<ResourceRecord> service_records(const ServiceInfo& info, std::uint32_t interface_address, const Ttls& ttls,
                                            std::optional<std::uint32_t> ttl = std::nullopt);

// The probe for the service's names, its unique records in the authority section.
Message probe(const ServiceInfo& info, std::uint32_t interface_address, const Ttls& ttls);
// An unsolicited response with every record.
Message announcement(const ServiceInfo& info, std::uint32_t interface_address, const Ttls& ttls);
// Every record with lifetime 0.
Message goodbye(const ServiceInfo& info, std::uint32_t interface_address);
// A PTR query for the type with the known answers given.
Message browse_query(const std::string& type, std::vector<ResourceRecord> known_answers);

}  // namespace lan::mdns
