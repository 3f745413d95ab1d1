#pragma once
// The platform contacts of the application, each a small interface with a macOS face and a
// Linux face. The running application takes the face of the system it runs on.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/admin.h"
#include "platform/layout.h"

namespace platform {

// This computer's name and hardware model; "unknown" when they cannot be obtained.
class Identity {
 public:
  virtual ~Identity() = default;
  virtual std::string machine_name() = 0;
  virtual std::string machine_model() = 0;
};

// Opening addresses and applications, and showing a file (given by its absolute path) in the
// file manager. Both start a program and answer once it has taken the request or failed (its
// error output is the error), within a few seconds; the caller decides which targets may be
// opened.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual core::Status open_external(const std::string& target) = 0;
  virtual core::Status reveal(const std::string& path) = 0;
};

// The one item of the system's credential store that holds the bearer token.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored token, or none when there is no item.
  virtual core::Result<std::optional<std::string>> read_token() = 0;
  // Replaces any earlier item.
  virtual core::Status write_token(const std::string& token) = 0;
  // Deleting when there is no item succeeds.
  virtual core::Status delete_token() = 0;
};

// The user's Trash. Nothing the application removes is deleted outright: it goes there.
class Trash {
 public:
  virtual ~Trash() = default;
  // Moves every path of the list (absolute path texts) in one request; fails as a whole with
  // the facility's text.
  virtual core::Status trash(const std::vector<std::string>& paths) = 0;
};

// The installer-receipt database: which package placed a file, and what that package placed.
class InstallerReceipts {
 public:
  virtual ~InstallerReceipts() = default;
  // The receipt tool's report on a file (lines such as "pkgid: ..."), or none.
  virtual std::optional<std::string> file_info(const std::string& path) = 0;
  // The paths a package installed, one per line, or none.
  virtual std::optional<std::string> package_files(const std::string& package_id) = 0;
};

struct Platform {
  std::string name;  // "darwin" or "linux"
  Layout layout;
  std::unique_ptr<Identity> identity;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Trash> trash;
  std::unique_ptr<InstallerReceipts> receipts;
  std::unique_ptr<AdminStep> admin;
  std::unique_ptr<BundleSanitiser> sanitiser;
  Tools tools;
};

Platform macos_platform(Layout layout);
Platform linux_platform(Layout layout);
// The face of the system this program runs on, with its native layout; an error when the
// environment names no usable layout root.
core::Result<Platform> native_platform();

}  // namespace platform
