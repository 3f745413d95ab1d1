/*
 * Loads a cached image for a page request. load_image resolves the images folder and the requested
 * path, compares the two resolved strings and only then reads the file. It expects a path that has
 * already been through percent_decode and does not decode again.
 */
#include "shell/image_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace shell {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> read_regular_file(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link that has become the last component since the path was
  // resolved. O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then rejects
  // it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string body;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) body.append(buffer, static_cast<size_t>(n));
    if (n == 0) out = std::move(body);
  }
  ::close(fd);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: "%4" has size 2 and fails at i = 0, while "%2F" passes and gives 2
      // * 16 + 15 = 47, a slash.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::optional<Asset> load_image(const std::filesystem::path& images_root, std::string_view requested) {
  if (requested.empty() || requested.front() != '/' || requested.find('\0') != std::string_view::npos)
    return std::nullopt;
  auto root = real_path(images_root.string());
  if (!root) return std::nullopt;
  auto real = real_path(std::string(requested));
  // With the root "/c/img", "/c/img/a.png" passes, "/c/img2/a.png" has a '2' where the slash must
  // be, and "/c/img" itself is too short.
  if (!real || real->size() <= root->size() + 1 || real->compare(0, root->size(), *root) != 0 ||
      (*real)[root->size()] != '/')
    return std::nullopt;
  auto body = read_regular_file(*real);
  if (!body) return std::nullopt;
  return Asset{content_type_for(*real), std::move(*body)};
}

}  // namespace shell
