#pragma once
// The macOS faces: the system's own command-line tools, run as child processes.

#include <chrono>
#include <memory>

#include "platform/admin.h"
#include "platform/platform.h"

namespace platform::macos {

// `scutil --get ComputerName` and `sysctl -n hw.model`, waited for without a limit.
std::unique_ptr<Identity> make_identity();

// `open TARGET` and `open -R PATH`, started without waiting.
std::unique_ptr<Opener> make_opener();

// Finder's delete through `osascript`, the paths handed to the script as its arguments (never
// written into its text); waited for without a limit.
std::unique_ptr<Trash> make_trash();

// `pkgutil --file-info PATH` and `pkgutil --files PACKAGE`, each within `limit` (killed when it
// overruns) and answered only when it exits with status 0.
std::unique_ptr<InstallerReceipts> make_receipts(std::chrono::milliseconds limit = std::chrono::seconds(5));

// `osascript -e SCRIPT` with the line in a `do shell script ... with administrator
// privileges` literal; the failure text comes from `friendly_osascript_error`.
std::unique_ptr<AdminStep> make_admin_step();
// `xattr -dr com.apple.quarantine` (no limit), then an ad-hoc `codesign` (the tools' limit,
// then killed), each outcome only logged.
std::unique_ptr<BundleSanitiser> make_sanitiser();

}  // namespace platform::macos
