#pragma once
// Serving files of the image cache to the page (window scheme and automation bridge alike).
// A file is served only when its resolved real path lies inside the images folder: `..`,
// symbolic links that lead out, the folder itself and anything beside it are refused.

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/assets.h"

namespace shell {

// `requested` is the percent-decoded path part of the image address: the file's absolute path.
// None when the file is missing, not a regular file or out of scope (the page learns nothing
// about files outside the folder).
std::optional<Asset> load_image(const std::filesystem::path& images_root, std::string_view requested);

// Decodes %XX escapes once; none when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace shell
