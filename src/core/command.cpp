#include "core/command.h"

namespace core::detail {

const Json* find_argument(const Json& args, std::string_view key) {
  const Json* found = nullptr;
  for (const auto& [k, v] : members(args))
    if (k == key) found = &v;
  return found;
}

}  // namespace core::detail
