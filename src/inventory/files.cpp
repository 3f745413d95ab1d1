#include "inventory/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace inventory {
namespace {

// Most files read here are a few KiB: they are read without asking for their size first.
constexpr std::size_t kFirstRead = 16384;

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::size_t limit, int* open_error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (open_error != nullptr) *open_error = fd < 0 ? errno : 0;
  if (fd < 0) return std::nullopt;
  std::string bytes;
  bytes.resize(kFirstRead);
  std::size_t got = 0;
  bool sized = false;
  while (true) {
    if (got == bytes.size()) {
      if (!sized) {
        // A larger file: its size tells how much room to make, or that it is too large.
        sized = true;
        struct stat st;
        if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
          ::close(fd);
          return std::nullopt;
        }
        bytes.resize(std::max<std::size_t>(bytes.size(), static_cast<std::size_t>(st.st_size)) + 4096);
      } else {
        bytes.resize(bytes.size() + 4096);  // the file has grown
      }
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a folder among them
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace inventory
