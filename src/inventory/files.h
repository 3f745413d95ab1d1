#pragma once
// Whole small files read at once.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace inventory {

// The file's bytes (links followed); none when it cannot be read or is larger than `limit`.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file,
                                           std::size_t limit = std::numeric_limits<std::uint32_t>::max());

}  // namespace inventory
