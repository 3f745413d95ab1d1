#pragma once
// The page's files as the build embeds them into the executable: each file compressed with
// Brotli, keyed by its path ("/index.html", "/assets/..."). A source file generated at build
// time defines both functions.

#include <cstddef>
#include <span>

namespace shell {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;  // Brotli-compressed
  std::size_t size;
};

std::span<const EmbeddedFile> page_files();
// The default window icon as a PNG file; empty when the build had none.
std::span<const unsigned char> window_icon_png();

}  // namespace shell
