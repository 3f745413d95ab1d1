#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/faces.h"
#include "platform/utf8.h"

namespace platform::linux_os {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// A usable value: UTF-8 text that is not blank once trimmed (a device tree value ends in NUL).
std::optional<std::string> usable(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\0') text->pop_back();
  if (!is_valid_utf8(*text)) return std::nullopt;
  std::string_view trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view trim_blanks(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The value of one variable of an environment-style file (KEY=VALUE lines, # and ; comments,
// values in double quotes with backslash escapes, in single quotes literally, or bare); a
// variable assigned twice keeps its later value.
std::optional<std::string> env_file_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_blanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != key) continue;
    std::string_view raw = trim_blanks(line.substr(eq + 1));
    std::string value;
    if (!raw.empty() && raw[0] == '"') {
      for (std::size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && std::string_view("\"\\`$").find(raw[i + 1]) != std::string_view::npos) ++i;
        value += raw[i];
      }
    } else if (!raw.empty() && raw[0] == '\'') {
      std::size_t close = raw.find('\'', 1);
      value = raw.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    }
    found = std::move(value);
  }
  return found;
}

std::optional<std::string> host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return usable(std::string(buffer));
}

class FileIdentity final : public Identity {
 public:
  explicit FileIdentity(IdentitySources sources) : sources_(std::move(sources)) {}

  std::string machine_name() override {
    if (auto info = read_file(sources_.machine_info)) {
      if (auto pretty = usable(env_file_value(*info, "PRETTY_HOSTNAME"))) return *pretty;
    }
    return host_name().value_or("unknown");
  }

  std::string machine_model() override {
    if (auto product = usable(read_file(sources_.product_name))) return *product;
    if (auto model = usable(read_file(sources_.devicetree_model))) return *model;
    return "unknown";
  }

 private:
  IdentitySources sources_;
};

}  // namespace

std::unique_ptr<Identity> make_identity(IdentitySources sources) {
  return std::make_unique<FileIdentity>(std::move(sources));
}

}  // namespace platform::linux_os
