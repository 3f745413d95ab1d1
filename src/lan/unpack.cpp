/*
 * Extracts a gzip-compressed tar into an existing folder and keeps account of the disk room it
 * uses. unpack_archive checks an entry's name and bounds before anything of it is written, then
 * passes folders and files to Unpacker, which walks down from the root's descriptor one component
 * at a time. Space is charged to a Room, which subtracts what the Rooms marked on the same volume
 * have taken meanwhile, so parallel unpacks draw on one tally. Folder modes and times wait for
 * finish(). Problems travel as Failure or Refused exceptions, which unpack_archive turns into
 * error statuses.
 */
#include "lan/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lan/step_names.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace lan::unpack {
namespace {

constexpr std::size_t kReadBlock = 32 * 1024;
constexpr std::uint64_t kBlock = 4096;  // what one entry costs at least on disk
// What the user keeps of each staged copy, whatever the archive says: its files readable, its
// folders readable and searchable (the checks and the installation read them as the user).
constexpr mode_t kOwnFile = 0400, kOwnFolder = 0500;

// Rounds up to whole blocks: 0 stays 0, 1 becomes 4096, 4097 becomes 8192. Within 4095 of the
// type's maximum the sum wraps to a small number, which grow() detects.
std::uint64_t rounded(std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

// Owns one descriptor, with -1 for none. It can be moved but not copied, so two objects never
// close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-assignment would close the descriptor and then lose its number.
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Gives the descriptor up unclosed. file() closes it by hand this way to see the result of
  // close(), and the destructor then finds nothing to close again.
  int release() { int fd = fd_; fd_ = -1; return fd; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Ends the unpacking; unpack_archive puts "tar unpack: " before the text.
struct Failure {
  std::string text;
};

// The volume's room is used up: its text stands alone.
struct Refused {
  std::string text;
};

// The libarchive reader, freed on every way out of unpack_archive. The entries it hands out belong
// to it and are valid only until the next header is read.
struct Archive {
  archive* a = archive_read_new();
  ~Archive() { archive_read_free(a); }
  std::string error() const {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
  }
};

// The name's components, or a failure for a name that may not be written.
std::vector<std::string> components(const char* raw) {
  if (raw == nullptr || *raw == '\0') throw Failure{"entry with an empty name"};
  std::string name(raw);
  if (name.front() == '/') throw Failure{fmt::format("{}: absolute entry name", name)};
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "a//b/./c/" gives a, b, c, and "./" gives an empty list. The `<=` allows one more round after
  // a trailing slash, whose empty part is dropped below.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    // Whole components are compared: "a..b" passes, while "a/../b" is refused although it would
    // end up inside the folder.
    if (part == "..") throw Failure{fmt::format("{}: entry name leaves the extract folder", name)};
    if (step_names::is_step_name(part))
      throw Failure{fmt::format("{}: named like the installation's own temporary copies", name)};
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The entry's name as a message shows it: a name may run to many kilobytes.
std::string shown(const std::string& name) {
  constexpr std::size_t kShown = 160;
  if (name.size() <= kShown) return name;
  // The cut counts bytes and may split a multi-byte character, hence the lossy conversion.
  return platform::lossy_utf8(name.substr(0, kShown)) + "…";
}

// Refuses an entry that lies too deep, has too long a name or would be installed at too long
// a path.
void check_bounds(const Bounds& bounds, const std::filesystem::path& dest, const std::string& name,
                  const std::vector<std::string>& parts) {
  // The first component is the archive's root and does not count as depth: with a depth of 2,
  // "Root/a/b" passes and "Root/a/b/c" does not.
  if (parts.size() > bounds.depth + 1)
    throw Failure{fmt::format("{}: lies deeper than {} folders below the archive's root", shown(name), bounds.depth)};
  for (const auto& part : parts)
    if (part.size() > bounds.name_bytes)
      throw Failure{fmt::format("{}: a name longer than {} bytes", shown(name), bounds.name_bytes)};
  if (parts.empty()) return;
  std::optional<std::filesystem::path> root;
  if (bounds.install_root) root = bounds.install_root(parts.front());
  // The install root stands for the first component too, so the loop appends from the second one
  // on. Without an install root the path below `dest` is measured.
  std::filesystem::path path = root.value_or(dest / parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) path /= parts[i];
  if (path.native().size() > bounds.path_bytes)
    throw Failure{fmt::format("{}: its install path would be longer than {} bytes", shown(name), bounds.path_bytes)};
}

// Writes entries below `root_`, a descriptor it borrows and never closes. Its Room is a copy, but
// the volume's tally behind it is shared. Call finish() once, after the last entry.
class Unpacker {
 public:
  Unpacker(int root, Room room) : root_(root), room_(room) {}

  // Opens (creating when missing) the folders `parts[0..count)` below the root, never
  // through a link.
  Fd open_folder(const std::string& name, const std::vector<std::string>& parts, std::size_t count) {
    // A duplicate, because `dir` closes each folder as it moves on to the next and `root_` has to
    // stay open.
    Fd dir(::dup(root_));
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& part = parts[i];
      // Created with 0700 whatever the archive says, so that later entries can be written inside.
      // A folder that has no entry of its own keeps this mode.
      if (::mkdirat(dir.get(), part.c_str(), 0700) == 0) {
        // Only a folder created here is charged; one that exists already costs nothing more.
        charge(name, kBlock);
      } else if (errno != EEXIST) {
        throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
      }
      struct stat st {};
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
      if (S_ISLNK(st.st_mode)) throw Failure{fmt::format("{}: path runs through a symbolic link", name)};
      if (!S_ISDIR(st.st_mode)) throw Failure{fmt::format("{}: path runs through a file", name)};
      // The checks above give the precise message; O_NOFOLLOW still refuses a link put in place
      // after them.
      Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
      dir = std::move(next);
    }
    return dir;
  }

  void folder(const std::string& name, const std::vector<std::string>& parts, archive_entry* entry) {
    if (parts.empty()) return;  // "./": the extract folder itself
    open_folder(name, parts, parts.size());
    // Applied at the end, once nothing more is written into the folder.
    folders_.push_back({name, parts, (archive_entry_perm(entry) & 0777u) | kOwnFolder, times(entry)});
  }

  void file(archive* a, const std::string& name, const std::vector<std::string>& parts, archive_entry* entry) {
    if (parts.empty()) throw Failure{fmt::format("{}: file entry without a name", name)};
    Fd parent = open_folder(name, parts, parts.size() - 1);
    // O_NOFOLLOW makes a link in the last place fail with ELOOP. A file that is already there is
    // emptied and written anew.
    Fd out(::openat(parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      if (errno == ELOOP) throw Failure{fmt::format("{}: path runs through a symbolic link", name)};
      throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
    }
    // One block for the entry itself, besides its data: a file of 1 byte is charged 8192 bytes in
    // all.
    charge(name, kBlock);
    std::uint64_t extent = 0;
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      // Blocks come with their offset, so a sparse file's holes are skipped rather than written.
      // Warnings do not stop the reading.
      int r = archive_read_data_block(a, &data, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw Failure{fmt::format("{}: {}", name, archive_error_string(a))};
      if (offset < 0) throw Failure{fmt::format("{}: negative data offset", name)};
      // Charged before the write, up to the block's end and holes included: a first block of 4096
      // bytes at offset 1 MiB costs 1 MiB + 4096.
      grow(name, extent, static_cast<std::uint64_t>(offset) + size);
      write_all(name, out.get(), static_cast<const char*>(data), size, static_cast<off_t>(offset));
    }
    // A sparse file may end in a hole, for which no data block arrives; the file is then extended
    // to its recorded size, charged like data.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      auto total = static_cast<std::uint64_t>(archive_entry_size(entry));
      if (total > extent) {
        grow(name, extent, total);
        if (::ftruncate(out.get(), static_cast<off_t>(total)) != 0)
          throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
      }
    }
    // The mask drops set-user-ID, set-group-ID and sticky bits. An entry with mode 0 ends as 0400.
    if (::fchmod(out.get(), (archive_entry_perm(entry) & 0777u) | kOwnFile) != 0)
      throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
    auto t = times(entry);
    // Set after the last write, which would otherwise move the modification time again.
    if (::futimens(out.get(), t.data()) != 0) throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
    if (::close(out.release()) != 0) throw Failure{fmt::format("{}: {}", name, platform::os_error_text(errno))};
  }

  // Modes and times of the folders, innermost first.
  void finish() {
    // With parents listed before their contents, the reverse order finishes the contents first.
    // Each folder is reached through open_folder() again, so its link checks apply here too.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      Fd dir = open_folder(it->name, it->parts, it->parts.size());
      if (::fchmod(dir.get(), it->mode) != 0 || ::futimens(dir.get(), it->times.data()) != 0)
        throw Failure{fmt::format("{}: {}", it->name, platform::os_error_text(errno))};
    }
  }

 private:
  struct PendingFolder {
    std::string name;
    std::vector<std::string> parts;
    mode_t mode;
    std::array<timespec, 2> times;
  };

  static std::array<timespec, 2> times(archive_entry* entry) {
    // In the order futimens expects: access time, which is always now, then modification time,
    // which is the entry's or, if it has none, now.
    std::array<timespec, 2> t{};
    t[0].tv_nsec = UTIME_NOW;
    if (archive_entry_mtime_is_set(entry)) {
      t[1].tv_sec = archive_entry_mtime(entry);
      t[1].tv_nsec = archive_entry_mtime_nsec(entry);
    } else {
      t[1].tv_nsec = UTIME_NOW;
    }
    return t;
  }

  void charge(const std::string&, std::uint64_t bytes) {
    if (!room_.take(bytes)) throw Refused{room_.refusal(bytes)};
  }

  // Charges only the blocks added beyond `extent`, the end charged so far. Going from 5000 to
  // 10000 costs 12288 - 8192 = 4096; an end at or below `extent` costs nothing.
  void grow(const std::string& name, std::uint64_t& extent, std::uint64_t end) {
    if (end <= extent) return;
    std::uint64_t before = rounded(extent);
    std::uint64_t after = rounded(end);
    if (after < end) after = end;  // overflow near the top of the range
    charge(name, after - before);
    extent = end;
  }

  static void write_all(const std::string& name, int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
      ssize_t n = ::pwrite(fd, data, size, offset);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno and would repeat for ever, so it is reported as EIO.
      if (n <= 0) throw Failure{fmt::format("{}: {}", name, platform::os_error_text(n < 0 ? errno : EIO))};
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
  }

  int root_;
  Room room_;
  std::vector<PendingFolder> folders_;
};

}  // namespace

// Bytes taken on one volume since the process began counting. The number only grows, so the
// difference from an earlier mark is never negative.
struct VolumeTally {
  std::mutex mutex;
  std::uint64_t written = 0;
};

// Notes how far the tally of the folder's volume has come. If the folder cannot be examined the
// mark is empty, and Room then counts on a private tally.
Mark mark(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  static std::mutex mutex;
  static std::map<dev_t, std::shared_ptr<VolumeTally>> volumes;  // each volume pulls wrote to
  std::shared_ptr<VolumeTally> volume;
  {
    std::lock_guard lock(mutex);
    // The first use of a device inserts a null pointer, replaced on the next line. Entries stay
    // for the life of the process, so later marks find the same tally.
    auto& entry = volumes[st.st_dev];
    if (!entry) entry = std::make_shared<VolumeTally>();
    volume = entry;
  }
  std::lock_guard lock(volume->mutex);
  return Mark{volume, volume->written};
}

Room::Room(std::uint64_t free_bytes, Mark since) : free_(free_bytes), since_(std::move(since)) {
  if (!since_.volume) since_ = Mark{std::make_shared<VolumeTally>(), 0};
}

// The caller must hold the tally's mutex. With 1000 bytes free when measured, a mark at 300 and a
// tally now at 500, 800 are left.
std::uint64_t Room::free_now() const {
  const std::uint64_t since = since_.volume->written - since_.written;
  return free_ > since ? free_ - since : 0;
}

// Only an estimate for the moment: nothing is set aside, and another unpack may take the room
// before take() is called.
bool Room::fits(std::uint64_t bytes) const {
  std::lock_guard lock(since_.volume->mutex);
  const std::uint64_t free = free_now();
  return free >= kReserve && bytes <= free - kReserve;
}

// Test and addition share one lock, so two unpacks cannot both claim the last bytes. The reserve
// is compared first because the unsigned subtraction would wrap below it. A refusal changes
// nothing.
bool Room::take(std::uint64_t bytes) {
  std::lock_guard lock(since_.volume->mutex);
  const std::uint64_t free = free_now();
  if (free < kReserve || bytes > free - kReserve) return false;
  since_.volume->written += bytes;
  taken_ += bytes;
  return true;
}

std::string Room::refusal(std::uint64_t bytes) const {
  std::uint64_t avail = 0;
  {
    std::lock_guard lock(since_.volume->mutex);
    // What this Room took itself is added back, so that both figures in the message speak of the
    // whole unpacking and not just its last step.
    avail = free_now() + taken_;
  }
  // What is needed is rounded up, so that it never reads as no more than what is there.
  constexpr std::uint64_t most = UINT64_MAX;
  // Both sums stop at the maximum instead of wrapping to a small need.
  std::uint64_t need = taken_ > most - bytes ? most : taken_ + bytes;
  need = need > most - kReserve ? most : need + kReserve;
  const std::uint64_t need_mib = need / (1024 * 1024) + (need % (1024 * 1024) != 0 ? 1 : 0);
  return fmt::format(
      "Недостаточно места на диске. Требуется ~{} MB, доступно {} (с запасом {}, который остаётся свободным на томе "
      "временных файлов).",
      need_mib, mib_text(avail), mib_text(kReserve));
}

Room room_for(std::uint64_t free_bytes, Mark since) { return Room(free_bytes, std::move(since)); }

std::optional<Room> room(const std::filesystem::path& folder) {
  // Marked before measuring: bytes another unpack takes and writes in between are at worst
  // subtracted twice. In the other order they would be missed.
  Mark since = mark(folder);
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  return room_for(static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize, std::move(since));
}

std::string mib_text(std::uint64_t bytes) { return fmt::format("{} MB", bytes / (1024 * 1024)); }

// `dest` must exist. After an error, what was already written stays there and its room stays
// charged.
core::Status unpack_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                            std::optional<Room> given, const Bounds& bounds) {
  Archive ar;
  archive_read_support_filter_gzip(ar.a);
  archive_read_support_format_tar(ar.a);
  if (archive_read_open_filename(ar.a, archive_path.c_str(), kReadBlock) != ARCHIVE_OK)
    return core::err(fmt::format("open tar: {}", ar.error()));

  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return core::err(fmt::format("tar unpack: {}: {}", dest.string(), platform::os_error_text(errno)));
  // If the volume cannot be measured, the limit is so high that in practice only the disk itself
  // stops the writing.
  Room limit = given ? *given : room(dest).value_or(Room(UINT64_MAX));
  Unpacker unpacker(root.get(), limit);
  try {
    bool first = true;
    for (;;) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(ar.a, &entry);
      // Tested before `r`, so that a file without compression gets this message rather than a tar
      // error. libarchive counts the plain file as a filter too, hence at least 2.
      if (first) {
        // Only a gzip-compressed stream is a transfer archive.
        if (archive_filter_count(ar.a) < 2 || archive_filter_code(ar.a, 0) != ARCHIVE_FILTER_GZIP)
          throw Failure{"not a gzip-compressed archive"};
        first = false;
      }
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw Failure{ar.error()};
      const char* raw = archive_entry_pathname(entry);
      // Comes before the string is built from `raw`, because it refuses a null name.
      auto parts = components(raw);
      std::string name(raw);
      check_bounds(bounds, dest, name, parts);
      // A hard link may carry the type of a regular file, so it is caught before the switch.
      if (archive_entry_hardlink(entry) != nullptr) throw Failure{fmt::format("{}: hard link entry", name)};
      switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
          unpacker.folder(name, parts, entry);
          break;
        case AE_IFREG:
          unpacker.file(ar.a, name, parts, entry);
          break;
        case AE_IFLNK:
          throw Failure{fmt::format("{}: symbolic link entry", name)};
        default:
          throw Failure{fmt::format("{}: special file entry", name)};
      }
    }
    // Reached only when every entry was accepted; after a failure the folders keep their working
    // mode.
    unpacker.finish();
  } catch (const Failure& f) {
    return core::err("tar unpack: " + f.text);
  } catch (const Refused& r) {
    return core::err(r.text);
  }
  return {};
}

}  // namespace lan::unpack
