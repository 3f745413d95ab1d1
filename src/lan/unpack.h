#pragma once
// Unpacking a downloaded transfer archive into a staging folder. What arrives comes from
// the network and is later installed with administrator rights, so every entry name is
// untrusted: only folders and regular files are written, each strictly below the folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace lan::unpack {

// What pulls leave free on the volume of their staging folders, whatever the volume's size:
// the downloads and the unpacked files stop short of it, so that a compression bomb cannot
// fill the volume. One reserve per volume, however many pulls write to it at once.
inline constexpr std::uint64_t kReserve = 64ull << 20;

// What the pulls of this process wrote to one volume since it started: every pull's room on
// that volume counts against it what the others wrote after its free space was measured.
struct VolumeTally;

// The tally of the volume holding `folder` as it stands, taken just before that volume's free
// space is asked (a folder that cannot be examined gets a tally of its own).
struct Mark {
  std::shared_ptr<VolumeTally> volume;
  std::uint64_t written = 0;
};
Mark mark(const std::filesystem::path& folder);

// What one pull may write to the volume of its staging folder: the free space measured, less
// the reserve, less what this pull and every other one wrote there since.
class Room {
 public:
  // `free_bytes` measured after `since` was taken; without a mark, a volume of this room alone.
  explicit Room(std::uint64_t free_bytes = 0, Mark since = {});

  // Takes `bytes` for this pull; false, with nothing taken, when the volume would then keep
  // less than its reserve.
  bool take(std::uint64_t bytes);
  // Whether `bytes` more would still leave the reserve, without taking them.
  bool fits(std::uint64_t bytes) const;
  // The refusal of `bytes` more: "Недостаточно места на диске. Требуется ~{} MB, доступно {}
  // MB (...)", what this pull needs (what it wrote, the refused bytes and the reserve) against
  // what the volume had for it (free less what the others wrote since).
  std::string refusal(std::uint64_t bytes) const;

  // The free space less the reserve when measured.
  std::uint64_t writable() const { return free_ > kReserve ? free_ - kReserve : 0; }
  std::uint64_t reserve() const { return kReserve; }

 private:
  std::uint64_t free_now() const;  // the volume's tally's lock held

  std::uint64_t free_;
  Mark since_;
  std::uint64_t taken_ = 0;
};
Room room_for(std::uint64_t free_bytes, Mark since = {});
// The room on the volume holding `folder` by the file system's own count, or none when the
// volume cannot be examined.
std::optional<Room> room(const std::filesystem::path& folder);

// How far one entry may reach. A tree far deeper than any plug-in's costs time and memory out
// of all proportion to its archive, and a path past the system's limit cannot be installed, so
// an entry beyond these is refused before it is written.
struct Bounds {
  std::size_t depth = 64;         // folders an entry lies in, below the archive's root
  std::size_t name_bytes = 255;   // one name
  std::size_t path_bytes = 4096;  // the path the entry is installed to
  // Where the entries below a top folder of the archive are installed ("VST3" to the VST3
  // plug-in folder); an entry of a top folder it gives none for, or of every folder without
  // it, is measured where it is written, below the extract folder.
  std::function<std::optional<std::filesystem::path>(const std::string& top)> install_root;
};

// Unpacks the gzip-compressed tar archive `archive` below the existing folder `dest`.
// Missing parents are created, existing files replaced; permission bits keep read, write and
// execute only (no set-id or sticky bits), with the owner's read added (and search, for a
// folder) so that the user can always read the staged copy, and modification times are
// applied; owners and extended attributes are not. An absolute or empty name, a ".."
// component, a name like the installation's own temporary copies (`step_names::is_step_name`), a
// link, hard link, device, FIFO or socket entry, or a path through an existing link fails the
// whole unpack with "tar unpack: {}" naming the entry, as does an archive that would write more
// than the room lets it (by default the room of `dest`'s volume), so that a compression bomb
// stops while the volume keeps its reserve; that refusal is the room's own text, without the
// prefix. An entry beyond `bounds` fails it with "tar unpack: {}" naming the entry and the
// bound. An unreadable file fails with
// "open tar: {}"; anything but a gzip-compressed tar stream with "tar unpack: {}".
core::Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            std::optional<Room> room = std::nullopt, const Bounds& bounds = {});

// "{} MB": whole MiB, the remainder dropped.
std::string mib_text(std::uint64_t bytes);

}  // namespace lan::unpack
