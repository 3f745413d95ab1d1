/*
 * Writes a tar stream block by block into a gzip or plain file. Each entry call puts out a
 * 512-byte header and then any data, filled up to a whole block, so entries lie in the file in
 * call order. finish() adds the end blocks and closes; without it the destructor only closes,
 * which leaves an archive with no end mark. Nothing may be added after finish(), because both
 * handles are null by then.
 */
#pragma once
// Hand-made transfer archives: GNU tar headers written byte by byte (so that names and entry
// types a regular writer would refuse can be made), gzip-compressed with zlib.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test {

class TarGz {
 public:
  enum Type : char { File = '0', HardLink = '1', SymLink = '2', CharDevice = '3', Fifo = '6', Folder = '5' };

  explicit TarGz(const std::filesystem::path& file, bool gzip = true, int level = 6) : gzip_(gzip) {
    if (gzip_) gz_ = gzopen(file.c_str(), ("wb" + std::to_string(level)).c_str());
    else plain_ = std::fopen(file.c_str(), "wb");
    if (!gz_ && !plain_) throw std::runtime_error("cannot create " + file.string());
  }
  ~TarGz() { close(); }

  TarGz& add(const std::string& name, Type type, const std::string& data = "", unsigned mode = 0644,
             const std::string& link = "", std::int64_t mtime = 1700000000) {
    // Only a File carries data: for the other types the size field is 0 and `data` is ignored.
    header(name, type, type == File ? data.size() : 0, mode, link, mtime);
    if (type == File) body(data);
    return *this;
  }
  TarGz& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
    return add(name, File, data, mode);
  }
  TarGz& folder(const std::string& name, unsigned mode = 0755) { return add(name, Folder, "", mode); }
  // A file of `size` zero bytes, written in pieces.
  TarGz& zeros(const std::string& name, std::uint64_t size) {
    header(name, File, size, 0644, "", 1700000000);
    std::string block(1 << 20, '\0');
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = left < block.size() ? left : block.size();
      put(block.data(), n);
      left -= n;
    }
    pad(size);
    return *this;
  }
  // The two end blocks, then the file is closed.
  void finish() {
    std::string end(1024, '\0');
    put(end.data(), end.size());
    close();
  }

 private:
  void header(const std::string& name, char type, std::uint64_t size, unsigned mode, const std::string& link,
              std::int64_t mtime) {
    if (name.size() > 99) {
      // The name field is 100 bytes, so a longer name travels as the data of an entry of its own
      // before the real header. A 150-character name gives size 151 with its NUL, and the real
      // header repeats the first 99 characters.
      raw_header("././@LongLink", 'L', name.size() + 1, 0644, "", 0);
      body(name + '\0');
    }
    raw_header(name.substr(0, 99), type, size, mode, link, mtime);
  }

  void raw_header(const std::string& name, char type, std::uint64_t size, unsigned mode, const std::string& link,
                  std::int64_t mtime) {
    char h[512] = {};
    std::memcpy(h, name.data(), name.size());
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(h + 136, 12, "%011llo", static_cast<unsigned long long>(mtime));
    // The checksum is summed with its own field read as eight spaces, so the blanks must be in
    // place before the loop and the digits go in after it.
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 99));
    std::memcpy(h + 257, "ustar  ", 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    put(h, sizeof h);
  }

  void body(const std::string& data) {
    put(data.data(), data.size());
    pad(data.size());
  }
  void pad(std::uint64_t size) {
    static const char zeros[512] = {};
    // 5 bytes are followed by 507 zeros; a size of 0 or 512 needs none.
    if (size % 512) put(zeros, 512 - size % 512);
  }
  void put(const char* data, std::size_t size) {
    if (gz_) gzwrite(gz_, data, static_cast<unsigned>(size));
    else std::fwrite(data, 1, size, plain_);
  }
  void close() {
    if (gz_) gzclose(gz_);
    if (plain_) std::fclose(plain_);
    // Cleared so that the destructor, running after finish(), does not close the file twice.
    gz_ = nullptr;
    plain_ = nullptr;
  }

  bool gzip_;
  gzFile gz_ = nullptr;
  std::FILE* plain_ = nullptr;
};

}  // namespace test
