/*
 * Packs recorded plug-in paths into a gzip-compressed tar stream, or folds the same entries into
 * one 64-bit value. A single walk turns each record into an entry name, skips records that are out
 * of scope or missing, and hands what it reaches to a Sink. TarSink sends headers and file bytes
 * through TarWriter, whose output callback feeds GzipFile, which writes to the open descriptor;
 * SignatureSink hashes names and metadata instead. Because both run the same walk, they agree on
 * order and on what is skipped. The tar must be closed before the gzip member is finished.
 */
#include "lan/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>

#include <fmt/format.h>

namespace lan::archive {
namespace {

namespace fs = std::filesystem;

// Sizes both the file read buffer and the compressor's output buffer, which are on the stack
// together while a block is written. It also sets how much is read between two checks for a stop.
constexpr std::size_t kChunk = 64 * 1024;
// During a walk this text may get a prefix such as "tar append_dir_all {}: ", so a caller cannot
// recognise every stop by comparing the whole error with it.
constexpr const char* kStopped = "the build was stopped";

std::string os_error(int error) { return std::strerror(error); }

// Adds no line end of its own, so each message has to bring its "\n".
void log(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The gzip member: deflate at level 6 behind a header with no name, time 0 and OS 255.
class GzipFile {
 public:
  explicit GzipFile(int fd) : fd_(fd) {
    // Window bits of 15 give the 32 KiB window, and adding 16 makes zlib write a gzip header and
    // trailer instead of its own wrapper.
    ok_ = deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ok_) return;
    header_.os = 255;
    header_.time = 0;
    // Has to come after deflateInit2 and before the first deflate call. zlib keeps the pointer,
    // which is why the header is a member and not a local.
    ok_ = deflateSetHeader(&z_, &header_) == Z_OK;
  }
  ~GzipFile() { deflateEnd(&z_); }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Success means that zlib took the bytes, not that they reached the file: compressed output may
  // stay buffered until finish().
  bool write(const void* data, std::size_t size) { return pump(data, size, Z_NO_FLUSH); }
  bool finish() { return pump(nullptr, 0, Z_FINISH); }

 private:
  // Feeds one input block to deflate and writes out whatever it produces. The input is used up
  // before this returns true, so the caller may reuse its buffer at once.
  bool pump(const void* data, std::size_t size, int flush) {
    z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z_.avail_in = static_cast<uInt>(size);
    unsigned char out[kChunk];
    int rc;
    do {
      z_.next_out = out;
      z_.avail_out = sizeof out;
      rc = deflate(&z_, flush);
      // Z_BUF_ERROR is deliberately not a failure: when the output buffer was filled exactly and
      // nothing is left to do, the extra round returns it with no output, and the loop then ends.
      if (rc == Z_STREAM_ERROR) {
        error_ = "deflate failed";
        return false;
      }
      std::size_t have = sizeof out - z_.avail_out;
      // A write may take only part of the buffer, so it goes on from `done`; an interrupted call
      // is simply repeated.
      for (std::size_t done = 0; done < have;) {
        ssize_t n = ::write(fd_, out + done, have - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          error_ = os_error(errno);
          return false;
        }
        done += static_cast<std::size_t>(n);
      }
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
  }

  // Borrowed: the caller opens and closes it, and it must stay open as long as this object is
  // written to.
  int fd_;
  z_stream z_{};
  gz_header header_{};
  bool ok_ = false;
  std::string error_;
};

// A tar writer (GNU format, 512-byte blocks, nothing after the two end blocks) that hands its
// output to the gzip member.
class TarWriter {
 public:
  explicit TarWriter(GzipFile& gz) : gz_(gz), a_(archive_write_new()) {
    archive_write_set_format_gnutar(a_);
    archive_write_add_filter_none(a_);
    // The library's default is to gather output into 10240-byte records and pad the last one;
    // these two settings keep that padding out of the archive.
    archive_write_set_bytes_per_block(a_, 512);
    archive_write_set_bytes_in_last_block(a_, 1);
    archive_write_open2(a_, this, nullptr, &TarWriter::on_write, nullptr, nullptr);
  }
  ~TarWriter() { archive_write_free(a_); }

  // The compressor's text comes first because it is the cause: on_write only returns -1 and gives
  // libarchive no message of its own.
  std::string error() const {
    if (!gz_.error().empty()) return gz_.error();
    const char* e = archive_error_string(a_);
    return e ? e : "archive write failed";
  }

  // Starts a new entry. For a regular file the size in `st` is a promise: exactly that many bytes
  // have to follow through data().
  bool header(const std::string& name, const struct stat& st) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_copy_stat(e.get(), &st);
    archive_entry_set_pathname(e.get(), name.c_str());
    // The size stat reports for a folder is the file system's bookkeeping, not content that
    // follows the header.
    if (S_ISDIR(st.st_mode)) archive_entry_set_size(e.get(), 0);
    archive_entry_set_nlink(e.get(), 1);
    return archive_write_header(a_, e.get()) == ARCHIVE_OK;
  }

  // libarchive may accept fewer bytes than offered, so the rest is offered again. A result of 0
  // counts as failure, since the loop could not advance.
  bool data(const char* bytes, std::size_t size) {
    while (size > 0) {
      la_ssize_t n = archive_write_data(a_, bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Writes the end blocks through on_write, so the gzip member must still be open at this point.
  bool finish() { return archive_write_close(a_) == ARCHIVE_OK; }

 private:
  static la_ssize_t on_write(struct archive*, void* self, const void* buffer, size_t length) {
    auto* w = static_cast<TarWriter*>(self);
    if (!w->gz_.write(buffer, length)) return -1;
    return static_cast<la_ssize_t>(length);
  }

  // Must outlive this object: archive_write_free closes an archive that is still open, which can
  // call on_write once more. build() ensures this by declaring the compressor first.
  GzipFile& gz_;
  struct archive* a_;
};

// Appends one regular file's whole content; the error is the system's text.
std::optional<std::string> append_file_data(TarWriter& tar, int fd, std::uint64_t size, const std::stop_token& stop) {
  char buffer[kChunk];
  std::uint64_t left = size;
  // Reads exactly the size promised in the header. A file of 150000 bytes is taken as 65536, 65536
  // and 18928 if no read falls short; bytes appended to it meanwhile are left out.
  while (left > 0) {
    if (stop.stop_requested()) return std::string(kStopped);
    ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // The header already states the larger size, so the entry cannot be completed and the build
    // has to fail.
    if (n == 0) return std::string("file shrank while it was archived");
    if (!tar.data(buffer, static_cast<std::size_t>(n))) return tar.error();
    left -= static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// What a walk does with each entry it reaches; an error text ends the walk.
class Sink {
 public:
  virtual ~Sink() = default;
  // Called before anything below the folder, so a parent's entry precedes those of its children.
  virtual std::optional<std::string> folder(const std::string& name, const struct stat& st) = 0;
  virtual std::optional<std::string> file(const std::string& name, const fs::path& path, const struct stat& st) = 0;
  virtual std::optional<std::string> special(const std::string& name, const struct stat& st) = 0;
  // A recorded file (not inside a recorded folder); its error is the build's whole text.
  virtual std::optional<std::string> recorded_file(const std::string& name, const std::string& path,
                                                   const struct stat& st) = 0;
};

// Writes each entry into the tar stream.
class TarSink : public Sink {
 public:
  TarSink(TarWriter& tar, std::stop_token stop) : tar_(tar), stop_(std::move(stop)) {}
  std::optional<std::string> folder(const std::string& name, const struct stat& st) override {
    if (stop_.stop_requested()) return std::string(kStopped);
    if (!tar_.header(name, st)) return tar_.error();
    return std::nullopt;
  }
  // Only a failed open gets the file's own path here. Within a recorded folder the walk adds its
  // prefix, giving for example "tar append_dir_all /r: /r/x: Permission denied".
  std::optional<std::string> file(const std::string& name, const fs::path& path, const struct stat& st) override {
    auto e = add_file(name, path, st);
    if (!e) return std::nullopt;
    return e->at_open ? fmt::format("{}: {}", path.string(), e->text) : e->text;
  }
  std::optional<std::string> recorded_file(const std::string& name, const std::string& path,
                                           const struct stat& st) override {
    auto e = add_file(name, path, st);
    if (!e) return std::nullopt;
    return e->at_open ? fmt::format("open {}: {}", path, e->text) : fmt::format("tar append_file {}: {}", path, e->text);
  }
  // Writes a header only and never opens the entry; the size is cleared because no content
  // follows.
  std::optional<std::string> special(const std::string& name, const struct stat& st) override {
    struct stat empty = st;
    empty.st_size = 0;
    if (!tar_.header(name, empty)) return tar_.error();
    return std::nullopt;
  }

 private:
  struct FileError {
    bool at_open;
    std::string text;
  };
  // Header and content use the same `st`, so the stated size and the number of bytes read agree
  // even if the file changes in between. `at_open` lets the two callers word their errors
  // differently.
  std::optional<FileError> add_file(const std::string& name, const fs::path& path, const struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileError{true, os_error(errno)};
    std::optional<std::string> e;
    if (!tar_.header(name, st))
      e = tar_.error();
    else
      e = append_file_data(tar_, fd, static_cast<std::uint64_t>(st.st_size), stop_);
    ::close(fd);
    if (e) return FileError{false, *e};
    return std::nullopt;
  }

  TarWriter& tar_;
  std::stop_token stop_;
};

// Folds every entry's name and metadata into one 64-bit FNV-1a value.
class SignatureSink : public Sink {
 public:
  std::uint64_t value() const { return hash_; }
  void mix(std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash_ ^= c;
      hash_ *= 0x100000001b3ull;
    }
    hash_ ^= 0xff;  // ends the field, so that "ab"+"c" differs from "a"+"bc"
    hash_ *= 0x100000001b3ull;
  }
  std::optional<std::string> folder(const std::string& name, const struct stat& st) override { return entry('d', name, st); }
  std::optional<std::string> file(const std::string& name, const fs::path&, const struct stat& st) override {
    return entry('f', name, st);
  }
  std::optional<std::string> special(const std::string& name, const struct stat& st) override { return entry('s', name, st); }
  std::optional<std::string> recorded_file(const std::string& name, const std::string&, const struct stat& st) override {
    return entry('f', name, st);
  }

 private:
  // The kind letter, the name and the metadata are mixed as three separate fields. Access time is
  // not among them, since reading the files for an archive may itself change it.
  std::optional<std::string> entry(char kind, const std::string& name, const struct stat& st) {
    // Widening each value to 64 bits leaves no padding in the array, so hashing its raw bytes
    // takes in no undefined content.
    const std::int64_t fields[] = {st.st_mode, st.st_uid, st.st_gid, st.st_size, static_cast<std::int64_t>(st.st_ino),
                                   static_cast<std::int64_t>(st.st_dev), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                   st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    mix(std::string_view(&kind, 1));
    mix(name);
    mix(std::string_view(reinterpret_cast<const char*>(fields), sizeof fields));
    return std::nullopt;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// `open_folders` holds only the ancestors of the current entry, not every folder seen: two sibling
// links to one folder are both walked, while a link back to an ancestor is refused.
struct Walk {
  Sink& sink;
  // The folders of the current path, by device and inode: a link back to one of them is a
  // cycle.
  std::set<std::pair<dev_t, ino_t>> open_folders;
};

// A folder, then everything below it, links followed; the error is the failure's text.
std::optional<std::string> append_tree(Walk& walk, const fs::path& path, const std::string& name,
                                       const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    // Links are followed, so without this check a link to a parent folder would recurse without
    // end. It fails with the ELOOP text.
    if (!walk.open_folders.insert({st.st_dev, st.st_ino}).second)
      return fmt::format("{}: {}", path.string(), os_error(ELOOP));
    if (auto e = walk.sink.folder(name, st)) return e;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return fmt::format("{}: {}", path.string(), os_error(errno));
    std::vector<std::string> children;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before and saved before closedir can change it.
    errno = 0;
    while (dirent* d = readdir(dir)) {
      std::string child = d->d_name;
      if (child != "." && child != "..") children.push_back(std::move(child));
    }
    int read_error = errno;
    // Closed before descending, so a deep tree does not hold one descriptor per level.
    closedir(dir);
    if (read_error != 0) return fmt::format("{}: {}", path.string(), os_error(read_error));
    // readdir's order is unspecified. Sorting gives an unchanged tree the same entry order each
    // time, which the signature depends on.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      fs::path child_path = path / child;
      struct stat cs;
      // Follows links, so a dangling link inside a bundle fails the whole walk, unlike a missing
      // record, which is skipped.
      if (::stat(child_path.c_str(), &cs) != 0) return fmt::format("{}: {}", child_path.string(), os_error(errno));
      if (S_ISSOCK(cs.st_mode)) continue;  // a socket has no content a tar can carry
      if (auto e = append_tree(walk, child_path, name + "/" + child, cs)) return e;
    }
    // Leaving the folder makes it enterable again through another link elsewhere in the tree.
    walk.open_folders.erase({st.st_dev, st.st_ino});
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return walk.sink.special(name, st);
  return walk.sink.file(name, path, st);
}

// The components of `path` below `root`, none when it does not lie strictly below it or
// holds "." or ".." components.
std::optional<std::vector<std::string>> below(const fs::path& path, const fs::path& root) {
  // Compares whole components, not text: "/a/bc/x" is not below "/a/b", because "bc" differs from
  // "b". Slashes at the end make no difference, and links are not resolved.
  std::vector<std::string> p, r;
  for (const auto& c : path)
    if (!c.empty() && c != "/") p.push_back(c.string());
  for (const auto& c : root)
    if (!c.empty() && c != "/") r.push_back(c.string());
  // The size test makes the match strict, so a root itself is never an entry. A root of "/" has no
  // components and therefore matches any absolute path with at least one.
  if (!path.is_absolute() || p.size() <= r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  std::vector<std::string> rest(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
  for (const auto& c : rest)
    if (c == "." || c == "..") return std::nullopt;
  return rest;
}

std::string join(const std::string& label, const std::vector<std::string>& parts) {
  std::string out = label;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

// Used for the log message only; matching goes through below().
std::string with_slash(const fs::path& root) {
  std::string s = root.string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The entry name of a record, or none (the reason is logged).
std::optional<std::string> entry_name(const core::PluginPath& record, const std::string& bundle_identifier,
                                      const platform::Layout& layout, bool quiet) {
  fs::path path(record.path);
  if (record.format == "Extra") {
    // Scope and name use different bases: a file must lie below an extra folder, but is named from
    // the system prefix. With prefix "/p" and scope "/p/s/", the path "/p/s/f" becomes
    // "Extra/s/f".
    for (const std::string& scope : layout.extra_prefixes) {
      std::string folder = scope;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (!below(path, folder)) continue;
      if (auto rest = below(path, layout.system_prefix)) return join("Extra", *rest);
    }
    if (!quiet) log(fmt::format("[transfer-server] skip out-of-scope extra: {}\n", record.path));
    return std::nullopt;
  }
  const platform::PluginFolder* format = layout.plugin_folder(record.format);
  if (format == nullptr) {
    if (!quiet) log(fmt::format("[transfer-server] skip unknown format {} for {}\n", record.format, bundle_identifier));
    return std::nullopt;
  }
  // The first root that contains the path decides the name, so order matters if one root lies
  // inside another.
  for (const auto& root : format->system_roots)
    if (auto rest = below(path, root)) return join(record.format, *rest);
  if (!quiet)
    log(fmt::format("[transfer-server] path {} doesn't start with root {}\n", record.path,
                    format->system_roots.empty() ? std::string("/") : with_slash(format->system_roots.front())));
  return std::nullopt;
}

// Walks every record into the sink; a skipped record is logged unless `quiet`. The error is
// the whole build's.
std::optional<std::string> walk_records(Sink& sink, const std::vector<core::PluginPath>& records,
                                        const std::string& bundle_identifier, const platform::Layout& layout,
                                        bool quiet) {
  Walk walk{sink, {}};
  // A record without a name or without a file on disk is passed over, not treated as an error. If
  // all are passed over, the walk still succeeds and the archive simply has no entries.
  for (const auto& record : records) {
    auto name = entry_name(record, bundle_identifier, layout, quiet);
    if (!name) continue;
    struct stat st;
    if (::stat(record.path.c_str(), &st) != 0) {
      if (!quiet) log(fmt::format("[transfer-server] file missing, skip: {}\n", record.path));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Cycle detection starts afresh for each record, so the same folder recorded twice is walked
      // twice.
      walk.open_folders.clear();
      if (auto e = append_tree(walk, record.path, *name, st))
        return fmt::format("tar append_dir_all {}: {}", record.path, *e);
      continue;
    }
    if (auto e = sink.recorded_file(*name, record.path, st)) return e;
  }
  return std::nullopt;
}

core::Result<std::uint64_t> build(int fd, const std::vector<core::PluginPath>& records, const std::string& bundle_identifier,
                                  const platform::Layout& layout, const std::stop_token& stop) {
  GzipFile gz(fd);
  if (!gz.ok()) return core::err("gzip finish: cannot start the compressor");
  TarWriter tar(gz);
  TarSink sink(tar, stop);
  if (auto e = walk_records(sink, records, bundle_identifier, layout, false)) return core::err(*e);
  // Catches a stop that came after the walk's last check, before the archive is completed.
  if (stop.stop_requested()) return core::err(kStopped);
  // The order is fixed: closing the tar still pushes bytes into the compressor, and only then may
  // the gzip trailer be written.
  if (!tar.finish()) return core::err(fmt::format("tar finalize: {}", tar.error()));
  if (!gz.finish()) return core::err(fmt::format("gzip finish: {}", gz.error()));
  // Stands for success only; build_plugin_archive replaces it with the file's size once the
  // descriptor is closed.
  return std::uint64_t{0};
}

}  // namespace

core::Result<std::uint64_t> build_plugin_archive(const std::filesystem::path& archive_path,
                                                 const std::vector<core::PluginPath>& records,
                                                 const std::string& bundle_identifier, const platform::Layout& layout,
                                                 std::stop_token stop) {
  // A build given up before it began writes nothing.
  if (stop.stop_requested()) return core::err(kStopped);
  // Served from the shared temporary folder: readable by this user only.
  int fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::err(fmt::format("create tar file: {}", os_error(errno)));
  auto built = build(fd, records, bundle_identifier, layout, stop);
  // Closing can report a write error that was delayed until now. It replaces the result only if
  // the build had succeeded, so an earlier and more exact error is kept.
  if (::close(fd) != 0 && built.ok()) built = core::err(fmt::format("gzip finish: {}", os_error(errno)));
  if (!built.ok()) {
    // A failed build leaves nothing behind.
    std::error_code ignored;
    // A failed removal is ignored so that the caller gets the build's own error.
    fs::remove(archive_path, ignored);
    return built;
  }
  std::error_code ec;
  auto size = fs::file_size(archive_path, ec);
  return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
}

// Depends on the order of the records as well as on their entries. A walk that fails still yields
// a value: the entries reached before the failure, then the error text, are mixed in.
std::uint64_t signature(const std::vector<core::PluginPath>& records, const std::string& bundle_identifier,
                        const platform::Layout& layout) {
  SignatureSink sink;
  if (auto e = walk_records(sink, records, bundle_identifier, layout, true)) sink.mix(*e);
  return sink.value();
}

}  // namespace lan::archive
