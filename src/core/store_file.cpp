#include "core/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace core::store {
namespace fs = std::filesystem;

FileText read_text(const fs::path& file) {
  FileText out;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return out;  // Missing

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.status = ReadStatus::Unreadable;
    out.error = os_error_text(errno);
    return out;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = ReadStatus::Unreadable;
      out.error = os_error_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) {
    out.status = ReadStatus::Unreadable;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  out.status = ReadStatus::Ok;
  out.text = std::move(text);
  return out;
}

Status replace_file(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));

  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  // mkostemp creates the file with mode 0600; give it the usual mode of a new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  }
  return {};
}

Status write_pretty(const fs::path& file, const Json& record) {
  std::string text;
  try {
    text = to_pretty(record);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return replace_file(file, text);
}

}  // namespace core::store
