#include "platform/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}

}  // namespace platform
