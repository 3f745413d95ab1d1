#pragma once
// Pulling a plug-in from a peer of the same account: download, unpack, install with one
// administrator step; the retry of a failed installation from its kept staging folder; and
// the start-up removal of staging folders nobody retried.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"
#include "lan/staging.h"
#include "platform/words.h"

namespace lan::transfer_client {

// The payload of the event "pull_progress".
struct PullProgress {
  std::string stage;
  std::string current_step;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct PullResult {
  std::string bundle_identifier;
  std::vector<std::string> installed_formats;
  std::vector<std::string> install_paths;
};

struct RecoverableInstallError {
  std::string staging_path;
  std::string bundle_identifier;
  std::string message;
};

// Written as one object whose first key `kind` is "success" or "recoverable_install_error".
struct PullOutcome {
  std::variant<PullResult, RecoverableInstallError> value;
};

// The help shown when the peer's transfer server cannot be reached, in the words of this face.
std::string firewall_message(const platform::Words& words, std::string_view ip, std::uint16_t port,
                             std::string_view error);

// Broadcasts one "pull_progress" event; a failed emission is ignored.
void emit_progress(const core::App& app, std::string_view stage, std::string_view step, std::uint64_t done,
                   std::uint64_t total);

// The available bytes from `df -k` output: its second line's fourth field times 1024.
std::optional<std::uint64_t> parse_df_output(std::string_view output);
// The free bytes of the volume holding `path` by `df -k`, or none when they cannot be learned.
std::optional<std::uint64_t> available_disk_bytes(const platform::Tools& tools, const std::filesystem::path& path);

// The installation rules of the application's face, below its layout root.
staging::InstallRules install_rules(const core::App& app);

// How long a pull waits for its peer.
struct PullLimits {
  std::chrono::milliseconds health{3'000};        // the health check, whole
  std::chrono::milliseconds transfer{1'800'000};  // the download request, whole
  std::chrono::milliseconds stall{60'000};        // the body arriving with no byte at all
};

// Command `pull_plugin`.
core::Result<PullOutcome> pull_plugin(const core::App& app, std::string target_ip, std::uint16_t target_port,
                                      std::string bundle_identifier);
// The same within other limits.
core::Result<PullOutcome> pull_plugin_within(const core::App& app, std::string target_ip, std::uint16_t target_port,
                                             std::string bundle_identifier, const PullLimits& limits);

// Command `pull_retry_install`: accepts only a staging folder that this process kept after a
// recoverable failure.
core::Result<PullOutcome> retry_install_from_staging(const core::App& app, std::string staging_path,
                                                     std::string bundle_identifier);

// Removes the pull staging folders of the temporary folder ("varnoth-" and a UUID; a link of
// that name is removed itself) that are at least 600 s old (`now` minus their modification
// time), and the transfer server's archives ("varnoth-server-" and a UUID, ".tar.gz") of that
// age. Any other entry, "varnoth-..." ones included, is the user's and stays. Only entries
// this user owns are looked at; no link is followed and no other account's folder below them
// entered (`own_tree`). Never fails.
void cleanup_orphan_staging(const std::filesystem::path& temp_dir, std::time_t now);

}  // namespace lan::transfer_client

template <>
struct core::Record<lan::transfer_client::PullProgress> {
  using T = lan::transfer_client::PullProgress;
  static constexpr const char* name = "PullProgress";
  static constexpr auto fields = std::make_tuple(required("stage", &T::stage), required("current_step", &T::current_step),
                                                 required("bytes_done", &T::bytes_done),
                                                 required("bytes_total", &T::bytes_total));
};

template <>
struct core::Record<lan::transfer_client::PullResult> {
  using T = lan::transfer_client::PullResult;
  static constexpr const char* name = "PullResult";
  static constexpr auto fields = std::make_tuple(required("bundle_identifier", &T::bundle_identifier),
                                                 required("installed_formats", &T::installed_formats),
                                                 required("install_paths", &T::install_paths));
};

template <>
struct core::Record<lan::transfer_client::RecoverableInstallError> {
  using T = lan::transfer_client::RecoverableInstallError;
  static constexpr const char* name = "RecoverableInstallError";
  static constexpr auto fields = std::make_tuple(required("staging_path", &T::staging_path),
                                                 required("bundle_identifier", &T::bundle_identifier),
                                                 required("message", &T::message));
};

template <>
struct core::Codec<lan::transfer_client::PullOutcome> {
  static Json write(const lan::transfer_client::PullOutcome& outcome) {
    Json out = Json::object();
    Json fields;
    if (auto* success = std::get_if<lan::transfer_client::PullResult>(&outcome.value)) {
      out["kind"] = "success";
      fields = to_json(*success);
    } else {
      out["kind"] = "recoverable_install_error";
      fields = to_json(std::get<lan::transfer_client::RecoverableInstallError>(outcome.value));
    }
    for (auto& [key, value] : fields.items()) out[key] = value;
    return out;
  }
};
