/*
 * Joins the standard library's message for an errno value with the number itself.
 */
#include "platform/os_error.h"

#include <system_error>

#include <fmt/format.h>

namespace platform {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

}  // namespace platform
