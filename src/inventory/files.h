#pragma once
// Whole small files read at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace inventory {

// The file's bytes (links followed); none when it cannot be read or is larger than `limit`.
// `open_error`, when given, receives the error of opening the file (0 when it opened).
std::optional<std::string> read_file_bytes(const std::filesystem::path& file,
                                           std::size_t limit = std::numeric_limits<std::uint32_t>::max(),
                                           int* open_error = nullptr);

}  // namespace inventory
