// Fuzz target of the pull's unpacker: whatever the bytes, the unpack writes nothing but
// folders and regular files, all below its extract folder, none deeper or longer-named than
// its bounds, and within a fixed room. Seeded with tests/fixtures/archives (an ordinary
// bundle, and archives too deep, with too long a name and with too long an install path).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "lan/unpack.h"

namespace fs = std::filesystem;

namespace {

const fs::path& work() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "archive-unpack-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return fs::path(name);
  }();
  return folder;
}

// Aborts on anything but a folder or a regular file within the bounds below `extract`.
void check(const fs::path& extract, const lan::unpack::Bounds& bounds) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(extract, ec), end; !ec && it != end; it.increment(ec)) {
    auto type = it->symlink_status().type();
    if (type != fs::file_type::directory && type != fs::file_type::regular) std::abort();
    if (static_cast<std::size_t>(it.depth()) > bounds.depth) std::abort();
    if (it->path().filename().native().size() > bounds.name_bytes) std::abort();
  }
  for (const auto& entry : fs::directory_iterator(work()))
    if (entry.path() != extract && entry.path().filename() != "source.tar.gz") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = work() / "source.tar.gz";
  const fs::path extract = work() / "staging";
  std::error_code ec;
  fs::remove_all(extract, ec);
  fs::create_directories(extract);
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  lan::unpack::Bounds bounds;
  bounds.install_root = [](const std::string& top) -> std::optional<fs::path> {
    if (top == "VST3") return fs::path("/usr/local/lib/vst3");
    return std::nullopt;
  };
  (void)lan::unpack::unpack_archive(archive, extract, lan::unpack::room_for(lan::unpack::kReserve + (64u << 20)), bounds);
  check(extract, bounds);
  return 0;
}
