#include "lan/checked_copy.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/digest.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace lan::checked_copy {
namespace {

// Too large for the stack, so read_recorded allocates its buffer of this size on the heap.
constexpr std::size_t kChunk = 1 << 20;

// Closes its descriptor when it goes out of scope. Call release() first where the result of close
// matters, so that the descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// For messages only; files are opened by the path's original bytes.
std::string shown(const fs::path& path) { return platform::lossy_utf8(path.string()); }

std::string changed(const fs::path& path) {
  return fmt::format("the staged files changed while they were checked: {}", shown(path));
}

// A new file at `file`, whatever stood at that name before.
core::Result<int> create_new(const fs::path& file) {
  // Removes the name itself, not what a link there points to. A name that does not exist is fine.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return core::err(fmt::format("{}: {}", shown(file), platform::os_error_text(errno)));
  // O_EXCL makes the call fail if something reappeared at the name after the unlink, instead of
  // opening it. The caller owns the returned descriptor.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::err(fmt::format("{}: {}", shown(file), platform::os_error_text(errno)));
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Callers build their message from errno, which a write of zero bytes does not set.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The stream's file: every byte written is digested and charged to the room.
struct Output {
  int fd = -1;
  unpack::Room* room = nullptr;
  platform::Sha256 digest;
  std::uint64_t size = 0;
  // Keeps the real reason, since libarchive learns only that the callback returned -1.
  std::optional<std::string> failure;

  static la_ssize_t on_write(archive*, void* self, const void* data, size_t size) {
    auto* out = static_cast<Output*>(self);
    // Charged before anything is written, so a refused block never reaches the disk. The charge
    // covers headers, padding and end blocks as well as file content.
    if (out->room && !out->room->take(size)) {
      out->failure = out->room->refusal(size);
      return -1;
    }
    if (!write_all(out->fd, static_cast<const char*>(data), size)) {
      out->failure = fmt::format("write install stream: {}", platform::os_error_text(errno));
      return -1;
    }
    out->digest.add(static_cast<const char*>(data), size);
    out->size += size;
    return static_cast<la_ssize_t>(size);
  }
};

}  // namespace

core::Result<std::string> read_recorded(const fs::path& path, const FileRecord& record, const Sink& sink) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return core::err(changed(path));
    return core::err(fmt::format("read {}: {}", shown(path), platform::os_error_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::err(fmt::format("read {}: {}", shown(path), platform::os_error_text(errno)));
  // Checks the opened descriptor, not the path, so replacing the name afterwards cannot change
  // which file is read.
  if (!S_ISREG(st.st_mode) || st.st_dev != record.device || st.st_ino != record.inode ||
      static_cast<std::uint64_t>(st.st_size) != record.size)
    return core::err(changed(path));
  platform::Sha256 digest;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  // One byte more than recorded is asked for at the end: a file that grew is refused.
  for (std::uint64_t left = record.size;;) {
    // A file of 1500000 bytes is asked for as 1048576, then 451424, then 1 byte that must not
    // exist. An empty file goes straight to that last probe.
    const std::size_t want = left == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    ssize_t n = ::read(fd.get(), chunk.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::err(fmt::format("read {}: {}", shown(path), platform::os_error_text(errno)));
    if (left == 0) {
      if (n != 0) return core::err(changed(path));
      break;
    }
    if (n == 0) return core::err(changed(path));  // shorter than recorded
    digest.add(chunk.get(), static_cast<std::size_t>(n));
    // The sink gets the bytes before the digest or the final size is known, so its owner must
    // discard them if the read fails later.
    if (sink && !sink(chunk.get(), static_cast<std::size_t>(n))) return core::err(fmt::format("read {}", shown(path)));
    left -= static_cast<std::uint64_t>(n);
  }
  auto sum = digest.finish();
  if (!sum) return core::err(fmt::format("read {}: digest failed", shown(path)));
  return *sum;
}

core::Result<Stream> write_stream(const fs::path& file, const std::vector<Member>& members, unpack::Room* room) {
  auto created = create_new(file);
  if (!created) return core::err(fmt::format("write install stream: {}", created.error()));
  Fd fd(*created);
  // Declared, like the descriptor, before the archive and so destroyed after it: freeing an
  // archive that is still open may call on_write again.
  Output out;
  out.fd = fd.get();
  out.room = room;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  auto failed = [&](const std::string& context) -> core::Error {
    if (out.failure) return core::err(*out.failure);
    const char* text = archive_error_string(a.get());
    return core::err(fmt::format("write install stream: {}{}{}", context, text ? ": " : "", text ? text : ""));
  };
  // GNU headers carry a name as its bytes, whatever the locale: no conversion can refuse a
  // name the unpacker staged, and root's tar writes exactly those bytes.
  if (!a || archive_write_set_format_gnutar(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_none(a.get()) != ARCHIVE_OK || archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &out, nullptr, &Output::on_write, nullptr, nullptr) != ARCHIVE_OK)
    return failed("open");
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  for (const auto& member : members) {
    // One entry object serves all members; clearing it keeps values of the previous member out of
    // the next header.
    archive_entry_clear(entry.get());
    archive_entry_set_pathname(entry.get(), member.name.c_str());
    archive_entry_set_filetype(entry.get(), member.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), member.mode);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    // The recorded size goes into the header before the file is opened. This holds because
    // read_recorded delivers exactly that many bytes or fails.
    archive_entry_set_size(entry.get(), member.folder ? 0 : static_cast<la_int64_t>(member.record.size));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return failed(member.name);
    if (member.folder) continue;
    // Tells the two failures apart: false means that the archive refused the bytes, so its error
    // is reported; otherwise the error from reading the file is passed on.
    bool written = true;
    auto sum = read_recorded(member.source, member.record, [&](const char* data, std::size_t size) {
      return written = archive_write_data(a.get(), data, size) == static_cast<la_ssize_t>(size);
    });
    if (!sum) return written ? std::move(sum).take_error() : failed(member.name);
    // Catches content changed in place with device, inode and size unchanged. The bytes are
    // already in the stream by then, so the whole stream is given up.
    if (*sum != member.sha256) return core::err(changed(member.source));
  }
  // Pushes the end blocks through on_write, so the size and digest are complete only after this.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return failed("close");
  // If fsync fails, the descriptor is not released and its owner closes it; otherwise it is
  // released first and the result of close is checked.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
    return core::err(fmt::format("write install stream: {}", platform::os_error_text(errno)));
  auto sum = out.digest.finish();
  if (!sum) return core::err("write install stream: digest failed");
  return Stream{out.size, *sum};
}

core::Status write_new_file(const fs::path& file, std::string_view text) {
  auto created = create_new(file);
  if (!created) return core::err(fmt::format("write install script: {}", created.error()));
  Fd fd(*created);
  // Success is reported only once close has succeeded too. An empty text leaves an empty file.
  if (!write_all(fd.get(), text.data(), text.size()) || ::close(fd.release()) != 0)
    return core::err(fmt::format("write install script: {}", platform::os_error_text(errno)));
  return {};
}

}  // namespace lan::checked_copy
