#include "platform/admin.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace platform {

std::string install_failed_message(const std::string& error_output) {
  std::string trimmed(trim_whitespace(lossy_utf8(error_output)));
  if (trimmed.empty()) return kInstallFailedEmpty;
  return fmt::format("Установка не удалась: {}", trimmed);
}

std::string friendly_osascript_error(const std::string& error_output) {
  std::string trimmed(trim_whitespace(lossy_utf8(error_output)));
  auto has = [&](const char* part) { return trimmed.find(part) != std::string::npos; };
  if (has("-128") || has("User canceled")) return kInstallCancelled;
  if (has("Authentication") || has("-60008")) return kInstallWrongPassword;
  return install_failed_message(trimmed);
}

std::string admin_script(const std::string& line) {
  std::string escaped;
  escaped.reserve(line.size());
  for (char c : line) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else escaped += c;
  }
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

}  // namespace platform
