#pragma once
// Reading staged files through the file the checks recorded, and the one tar stream of checked
// entries that the administrator step installs from. Whatever a process of the user's own
// puts in a file's place after the checks (a link, a FIFO, a device, another file, the same
// file grown or shrunk), nothing is read from it but the recorded bytes, and no read waits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/result.h"
#include "lan/unpack.h"

namespace lan::checked_copy {

// What the checks recorded of a regular file.
struct FileRecord {
  std::uint64_t device = 0, inode = 0;
  std::uint64_t size = 0;
};

// Receives the file's bytes in order; false stops the read, which then fails.
using Sink = std::function<bool(const char* data, std::size_t size)>;

// Reads the regular file at `path`, which must still be the recorded one: opened without
// following a link and without waiting (a FIFO opens at once and is refused), the same
// device and inode, exactly `record.size` bytes and not one more. Answers the digest of those
// bytes. A file that is no longer the recorded one, or changed its size, fails with
// "the staged files changed while they were checked: {}"; a read error with "read {}: {}".
core::Result<std::string> read_recorded(const std::filesystem::path& path, const FileRecord& record,
                                        const Sink& sink = {});

// One entry of the stream: a folder, or a regular file read from `source` as recorded.
struct Member {
  std::string name;  // relative, components joined by "/"
  bool folder = false;
  mode_t mode = 0;   // the permission bits it is installed with
  std::filesystem::path source;
  FileRecord record;
  std::string sha256;  // a file's recorded digest
};

struct Stream {
  std::uint64_t size = 0;
  std::string sha256;
};

// Writes `members` in order as one tar stream (GNU format, each name exactly its bytes, owner
// and group 0, no other metadata) to the new file `file` (0600; an entry already at that name
// is removed first, so a FIFO or link placed there is never opened). Each file is read with
// `read_recorded` and must have its recorded digest. What is written is charged to `room`,
// when given.
core::Result<Stream> write_stream(const std::filesystem::path& file, const std::vector<Member>& members,
                                  unpack::Room* room = nullptr);

// Writes `text` to the new file `file` (0600), as `write_stream` creates its file.
core::Status write_new_file(const std::filesystem::path& file, std::string_view text);

}  // namespace lan::checked_copy
