#pragma once
// The transfer server: serves a recorded plug-in to a peer of the same account as a transfer
// archive, over plain HTTP on port 17847 of every IPv4 interface.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/app.h"

namespace lan {

inline constexpr std::uint16_t kTransferPort = 17847;

// The running server's handle. `shutdown` sends the shutdown signal: the port closes at once,
// responses in progress are completed and idle connections closed. Dropping the handle
// without sending leaves the server running.
struct ServerHandle {
  std::string owner_profile_id;
  std::function<void()> shutdown;
};

// The `server_handle` field of the application state.
struct ServerSlot {
  std::mutex lock;
  std::optional<ServerHandle> handle;
};

namespace transfer_server {

struct Options {
  // How long a served archive is reused for its unchanged bundle after it was built; it is
  // removed from the temporary folder then.
  std::chrono::milliseconds archive_lifetime = std::chrono::seconds(300);
  // How long a request's head may take to arrive, from the connection's start or the end of
  // the previous answer.
  std::chrono::milliseconds head_time = std::chrono::seconds(10);
};

// Binds 0.0.0.0:17847 before it returns ("bind 0.0.0.0:17847: {}" when it cannot), then
// serves on threads of the blocking pool until the shutdown signal. Each connection is served
// without holding a thread; one address may hold 16 connections open, all together 512.
core::Result<ServerHandle> start(const core::App& app, const std::string& owner_profile_id, Options options = {});

}  // namespace transfer_server
}  // namespace lan
