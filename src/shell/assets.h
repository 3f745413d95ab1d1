#pragma once
// Serving the embedded page: lookup by path, decompression and the content type.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/page_files.h"

namespace shell {

struct Asset {
  std::string content_type;
  std::string body;
};

// The content type for a file name, by its extension.
std::string content_type_for(std::string_view path);

class PageFiles {
 public:
  explicit PageFiles(std::span<const EmbeddedFile> files) : files_(files) {}

  // The file under `path` ("/" is "/index.html"), decompressed; none when there is no such file.
  std::optional<Asset> find(std::string_view path) const;
  // Fails when "/index.html" is missing or a file does not decompress.
  core::Status check() const;

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace shell
