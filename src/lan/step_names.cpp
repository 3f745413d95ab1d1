#include "lan/step_names.h"

#include <string>

#include "platform/digest.h"
#include "platform/utf8.h"

namespace lan::step_names {
namespace {

constexpr std::string_view kKinds[] = {"new", "old", "stream"};
constexpr std::string_view kPrefix = ".varnoth-";
// The longest name the systems' volumes take, and the unpacker's bound on a staged name.
constexpr std::size_t kNameMax = 255;
// The hexadecimal digits of a long name's digest its step names carry: 128 bits.
constexpr std::size_t kDigestDigits = 32;

}  // namespace

std::filesystem::path beside(const std::filesystem::path& destination, std::string_view kind) {
  const std::string name = destination.filename().string();
  std::string own = "." + name + std::string(kPrefix) + std::string(kind);
  if (own.size() > kNameMax)
    own = std::string(kPrefix) + std::string(kind) + "-" + platform::sha256_hex(name).substr(0, kDigestDigits);
  return destination.parent_path() / own;
}

bool is_step_name(std::string_view name) {
  if (name.empty() || name.front() != '.') return false;
  for (auto kind : kKinds) {
    const std::string suffix = std::string(kPrefix) + std::string(kind);
    if (name.size() > suffix.size() && platform::equal_ascii_folded(name.substr(name.size() - suffix.size()), suffix))
      return true;
    const std::string prefix = suffix + "-";
    if (name.size() > prefix.size() && platform::equal_ascii_folded(name.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

}  // namespace lan::step_names
