#pragma once
// Installing into the system folders: the one step that runs with administrator rights, and
// the preparation of staged bundles that precedes it. Both faces run system tools whose
// paths come from one table, so that tests point them at stand-ins.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

// The system tools the installation faces run (a name without a slash is looked up on PATH).
struct Tools {
  std::string xattr = "/usr/bin/xattr";
  std::string codesign = "/usr/bin/codesign";
  std::string osascript = "osascript";
  std::string df = "df";
  std::string pkexec = "pkexec";
  std::string shell = "/bin/sh";
  // How long one re-signing may take before the next bundle is taken.
  std::chrono::milliseconds codesign_limit = std::chrono::seconds(30);
};

struct AdminRun {
  int status = 0;            // the runner's exit status; 0 is success
  std::string error_output;  // its standard error output
  std::string message;       // the user message for a non-zero status
};

// Runs one shell command line with administrator rights after the user's approval, waiting
// without a time limit (the wait includes the time the user takes to answer the prompt).
class AdminStep {
 public:
  virtual ~AdminStep() = default;
  // Fails only when the runner cannot be started ("osascript spawn: {}" and the like).
  virtual core::Result<AdminRun> run(const Tools& tools, const std::string& line) = 0;
};

// Prepares one staged bundle, as the user, before it is installed. Never fails.
class BundleSanitiser {
 public:
  virtual ~BundleSanitiser() = default;
  virtual void sanitise(const Tools& tools, const std::filesystem::path& bundle) = 0;
};

// The user message for the error output of a failed administrator script on macOS.
std::string friendly_osascript_error(const std::string& error_output);

// The AppleScript that runs `line` with administrator privileges through `do shell script`.
std::string admin_script(const std::string& line);

// The four user messages of a failed installation.
inline constexpr const char* kInstallCancelled = "Установка отменена. Можно повторить через Retry.";
inline constexpr const char* kInstallWrongPassword = "Неверный пароль. Можно повторить через Retry.";
inline constexpr const char* kInstallFailedEmpty = "Установка не удалась. Можно повторить через Retry.";
// "Установка не удалась: {}" with the trimmed error output, its first five lines and at most
// 1,000 bytes of them ("…" marks the cut); the empty text gives the line above.
std::string install_failed_message(const std::string& error_output);

}  // namespace platform
