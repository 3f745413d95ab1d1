/*
 * Sends the two kinds of scan submission and the uninstall request, each as one POST with the
 * caller's token. Both submissions go through submit and differ only in the mode and in which
 * optional member is set; SparseBody leaves the other one out of the body. A failure comes back as
 * the Result's error and is not retried.
 */
#include "api/scan.h"

#include "api/client.h"

namespace api {
namespace {

core::Result<ScanSubmitResult> submit(const std::string& token, const ScanSubmitBody& body) {
  return request<ScanSubmitResult>(Method::Post, "/plugins/scan-submit", token, core::to_json(body));
}

}  // namespace

core::Result<ScanSubmitResult> scan_submit_full(const std::string& token, const std::string& machine_name,
                                                const std::string& machine_model,
                                                const std::vector<core::ScanPluginItem>& plugins, bool prune) {
  // The braces fill ScanSubmitBody by position, so a member added or moved there has to be matched
  // here. `prune` is set even when false, so its key is sent.
  return submit(token, {{machine_name, machine_model}, plugins, "full", prune, std::nullopt});
}

core::Result<ScanSubmitResult> scan_submit_incremental(const std::string& token, const std::string& machine_name,
                                                       const std::string& machine_model,
                                                       const std::vector<core::ScanPluginItem>& plugins,
                                                       const std::vector<std::string>& removed_bundle_ids) {
  // An empty removal list still counts as set, so its key is sent with no entries.
  return submit(token, {{machine_name, machine_model}, plugins, "incremental", std::nullopt, removed_bundle_ids});
}

core::Result<UninstallResult> uninstall_plugin(const std::string& token, std::int32_t machine_id,
                                               const std::string& bundle_identifier,
                                               const std::optional<std::string>& plugin_name) {
  return request<UninstallResult>(Method::Post, "/plugins/uninstall", token,
                                  core::to_json(UninstallBody{machine_id, bundle_identifier, plugin_name}));
}

}  // namespace api
