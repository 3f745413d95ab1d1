#include "lan/step_names.h"

#include <string>

#include "platform/utf8.h"

namespace lan::step_names {
namespace {

constexpr std::string_view kKinds[] = {"new", "old", "stream"};
constexpr std::string_view kPrefix = ".varnoth-";

}  // namespace

std::filesystem::path beside(const std::filesystem::path& destination, std::string_view kind) {
  return destination.parent_path() /
         ("." + destination.filename().string() + std::string(kPrefix) + std::string(kind));
}

bool is_step_name(std::string_view name) {
  if (name.empty() || name.front() != '.') return false;
  for (auto kind : kKinds) {
    const std::string suffix = std::string(kPrefix) + std::string(kind);
    if (name.size() > suffix.size() && platform::equal_ascii_folded(name.substr(name.size() - suffix.size()), suffix))
      return true;
  }
  return false;
}

}  // namespace lan::step_names
