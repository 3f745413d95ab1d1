#pragma once
// The system's own error texts.

#include <string>

namespace platform {

// The operating system's message followed by its error number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace platform
