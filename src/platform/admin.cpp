#include "platform/admin.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/utf8.h"

namespace platform {
namespace {

// What a message carries of a step's error output: a few lines, as a user reads them.
constexpr std::size_t kShownLines = 5;
constexpr std::size_t kShownBytes = 1000;

// The first lines of `text`, at most kShownBytes of them (cut at a character), marked "…"
// where more followed.
std::string first_lines(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t lines = 0; end < text.size() && lines < kShownLines; ++lines) {
    const std::size_t newline = text.find('\n', end);
    end = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  end = std::min(end, kShownBytes);
  while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  if (end >= text.size()) return std::string(text);
  return std::string(trim_whitespace(text.substr(0, end))) + "…";
}

}  // namespace

std::string install_failed_message(const std::string& error_output) {
  std::string trimmed(trim_whitespace(lossy_utf8(error_output)));
  if (trimmed.empty()) return kInstallFailedEmpty;
  return fmt::format("Установка не удалась: {}", first_lines(trimmed));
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
