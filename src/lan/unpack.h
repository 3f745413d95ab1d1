#pragma once
// Unpacking a downloaded transfer archive into a staging folder. What arrives comes from
// the network and is later installed with administrator rights, so every entry name is
// untrusted: only folders and regular files are written, each strictly below the folder.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace lan::unpack {

// Unpacks the gzip-compressed tar archive `archive` below the existing folder `dest`.
// Missing parents are created, existing files replaced; permission bits keep read, write and
// execute only (no set-id or sticky bits) and modification times are applied; owners and
// extended attributes are not. An absolute or empty name, a ".." component, a link, hard
// link, device, FIFO or socket entry, or a path through an existing link fails the whole
// unpack with "tar unpack: {}" naming the entry, as does an archive that would write more
// than `byte_budget` bytes (by default the free space of `dest`'s volume, less a reserve),
// so that a compression bomb stops before the disk is full. An unreadable file fails with
// "open tar: {}"; anything but a gzip-compressed tar stream with "tar unpack: {}".
core::Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            std::optional<std::uint64_t> byte_budget = std::nullopt);

// The bytes that may be written below `folder`: its volume's free space, less a reserve.
std::optional<std::uint64_t> writable_bytes(const std::filesystem::path& folder);

}  // namespace lan::unpack
