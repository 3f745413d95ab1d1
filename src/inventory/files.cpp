#include "inventory/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace inventory {
namespace {

// Most files read here are a few KiB: they are read into a buffer on the stack first, and
// their size is asked only when they fill it.
constexpr std::size_t kFirstRead = 16384;

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::size_t limit, int* open_error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (open_error != nullptr) *open_error = fd < 0 ? errno : 0;
  if (fd < 0) return std::nullopt;
  auto fail = [fd]() -> std::optional<std::string> {
    ::close(fd);
    return std::nullopt;
  };
  // Fills `buffer` from `got` on, to its end or the end of the file; false on a read error
  // (a folder among them).
  auto fill = [fd](char* buffer, std::size_t size, std::size_t& got) {
    while (got < size) {
      const ssize_t n = ::read(fd, buffer + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  char first[kFirstRead];
  std::size_t got = 0;
  if (!fill(first, sizeof first, got)) return fail();
  if (got < sizeof first) {
    ::close(fd);
    if (got > limit) return std::nullopt;
    return std::string(first, got);
  }
  // A larger file: its size tells how much room to make, or that it is too large.
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > limit) return fail();
  std::string bytes(first, got);
  do {
    bytes.resize(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), got) + 4096);  // it may have grown
    if (!fill(bytes.data(), bytes.size(), got) || got > limit) return fail();
  } while (got == bytes.size());
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace inventory
