#pragma once
// Sending a machine's inventory to the cloud service, and telling it that one plug-in was
// removed. Called by commands that have already taken the token through the gate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "base/result.h"
#include "core/scan_plugin_item.h"

namespace api {

// POST "/plugins/scan-submit" in "full" mode with `prune`.
core::Result<ScanSubmitResult> scan_submit_full(const std::string& token, const std::string& machine_name,
                                                const std::string& machine_model,
                                                const std::vector<core::ScanPluginItem>& plugins, bool prune);

// POST "/plugins/scan-submit" in "incremental" mode with the bundle identifiers that went.
core::Result<ScanSubmitResult> scan_submit_incremental(const std::string& token, const std::string& machine_name,
                                                       const std::string& machine_model,
                                                       const std::vector<core::ScanPluginItem>& plugins,
                                                       const std::vector<std::string>& removed_bundle_ids);

// POST "/plugins/uninstall".
core::Result<UninstallResult> uninstall_plugin(const std::string& token, std::int32_t machine_id,
                                               const std::string& bundle_identifier,
                                               const std::optional<std::string>& plugin_name);

}  // namespace api
