#pragma once
// Unpacking a downloaded transfer archive into a staging folder. What arrives comes from
// the network and is later installed with administrator rights, so every entry name is
// untrusted: only folders and regular files are written, each strictly below the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace lan::unpack {

// What a pull leaves free on the volume of its staging folder, whatever the volume's size:
// the download and the unpacked files stop short of it, so that a compression bomb cannot
// fill the volume.
inline constexpr std::uint64_t kReserve = 64ull << 20;

// What a pull may write to the volume of its staging folder: its free space less the reserve.
struct Room {
  std::uint64_t writable = 0;
  std::uint64_t reserve = kReserve;
};
Room room_for(std::uint64_t free_bytes);
// The room on the volume holding `folder` by the file system's own count, or none when the
// volume cannot be examined.
std::optional<Room> room(const std::filesystem::path& folder);

// Unpacks the gzip-compressed tar archive `archive` below the existing folder `dest`.
// Missing parents are created, existing files replaced; permission bits keep read, write and
// execute only (no set-id or sticky bits) and modification times are applied; owners and
// extended attributes are not. An absolute or empty name, a ".." component, a link, hard
// link, device, FIFO or socket entry, or a path through an existing link fails the whole
// unpack with "tar unpack: {}" naming the entry, as does an archive that would write more
// than the room's writable bytes (by default the room of `dest`'s volume), so that a
// compression bomb stops while the volume keeps its reserve. An unreadable file fails with
// "open tar: {}"; anything but a gzip-compressed tar stream with "tar unpack: {}".
core::Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            std::optional<Room> room = std::nullopt);

// "{} MB": whole MiB, the remainder dropped.
std::string mib_text(std::uint64_t bytes);

}  // namespace lan::unpack
