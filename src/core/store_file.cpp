/*
 * Reads the stores' files and replaces them whole, with plain POSIX calls. A read returns the text
 * with a stamp of the file's state; still_holds later uses that stamp to tell whether the text is
 * current, and falls back to comparing bytes. A write prepares the folder, fills a temporary file
 * beside the target and renames it over the target; remove_leftovers recognises such files by
 * their name. Nothing here takes a writer turn, so a load-change-save sequence must hold it around
 * these calls.
 */
#include "core/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace core::store {
namespace fs = std::filesystem;

namespace {

std::uint64_t random_suffix() {
  // Each thread seeds an engine of its own, so no lock is needed. The number only makes a clash
  // unlikely; O_EXCL in replace_file rules it out.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

// ".NAME.<16 hexadecimal digits>", the name replace_file gives its temporary files.
bool is_temporary_name(const std::string& name) {
  constexpr std::size_t kDigits = 16;
  // At least 19 characters: two dots, one character of a name and 16 digits. In ".settings.json."
  // plus 16 digits, 31 characters in all, the dot before the digits is looked for at index 14.
  if (name.size() < kDigits + 3 || name.front() != '.' || name[name.size() - kDigits - 1] != '.') return false;
  for (std::size_t i = name.size() - kDigits; i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Longer than the coarsest step of any file system's times.
constexpr std::int64_t kSettledNs = 3'000'000'000;

FileStamp stamp_from(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;
  const struct timespec& changed = st.st_ctimespec;
#else
  const struct timespec& modified = st.st_mtim;
  const struct timespec& changed = st.st_ctim;
#endif
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size), nanoseconds(modified), nanoseconds(changed), now_ns()};
}

// The file's stamp now; none when its metadata cannot be read.
std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

// The stamp of the file when it holds exactly `text`; none when it holds anything else or
// cannot be read.
std::optional<FileStamp> stamp_if_holding(const fs::path& file, std::string_view text) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A file of another size differs for certain and is not read. After a failed fstat the stamp
  // below means nothing, but it is never returned, since `same` is false.
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(text.size());
  const FileStamp stamp = stamp_from(st);
  char chunk[65536];
  std::size_t at = 0;
  while (same) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && at == text.size();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    // The file may have grown since fstat, so the length is checked before the comparison; `at`
    // stays within the text as long as the loop runs.
    same = got <= text.size() - at && text.compare(at, got, std::string_view(chunk, got)) == 0;
    at += got;
  }
  ::close(fd);
  if (!same) return std::nullopt;
  return stamp;
}

}  // namespace

// Both times must lie more than three seconds back: a change at 10 s stamped at 12 s is unsettled,
// stamped at 14 s it is settled. A time ahead of the clock is unsettled too.
bool FileStamp::settled() const { return changed_ns < taken_ns - kSettledNs && modified_ns < taken_ns - kSettledNs; }

bool still_holds(const fs::path& file, std::string_view text, std::optional<FileStamp>& known) {
  if (known && known->settled()) {
    auto now = stamp_of(file);
    if (now && now->same_state(*known)) return true;
  }
  auto fresh = stamp_if_holding(file, text);
  if (!fresh) return false;
  // The fresh stamp of a recently changed file is unsettled, so later calls compare bytes again
  // until one is taken late enough. On a mismatch `known` keeps its old value.
  known = fresh;
  return true;
}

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
  // The state of the file read, taken before its bytes: a change while they are read shows
  // as another state next time.
  if (::fstat(fd, &st) == 0) out.stamp = stamp_from(st);
  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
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
    out.status = ReadStatus::NotUtf8;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  out.status = ReadStatus::Ok;
  out.text = std::move(text);
  return out;
}

Status make_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return err(os_error_text(errno));
    if (folder.has_relative_path() && folder.parent_path() != folder) {
      // The recursion is only for missing parents. An existing one is left out because the call
      // could set its mode to 0700 too.
      struct stat parent {};
      if (::stat(folder.parent_path().c_str(), &parent) != 0)
        if (auto made = make_private_folder(folder.parent_path()); !made) return made;
    }
    // Another process may create the folder between the two calls, so EEXIST is accepted and the
    // second lstat shows what is there now.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return err(os_error_text(errno));
    if (::lstat(folder.c_str(), &st) != 0) return err(os_error_text(errno));
  }
  // The umask may have taken the owner's own bits; an existing folder of an earlier version
  // may be open to others.
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFolderMode &&
      ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
    return err(os_error_text(errno));
  // The lstat above kept a link out of the chmod; here it is followed, so a link to a folder is
  // accepted and a dangling one fails.
  if (S_ISLNK(st.st_mode)) {
    if (::stat(folder.c_str(), &st) != 0) return err(os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  return {};
}

void make_private_tree(const fs::path& folder) {
  const uid_t me = ::geteuid();
  auto tighten = [me](const fs::path& path, const struct stat& st) {
    if (st.st_uid != me) return;
    const mode_t wanted = S_ISDIR(st.st_mode) ? kPrivateFolderMode : kPrivateFileMode;
    if ((st.st_mode & 07777) != wanted) ::chmod(path.c_str(), wanted);
  };
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  tighten(folder, st);
  std::error_code ec;
  // The iterator enters a folder only on the increment after the body, so a folder of the user's
  // that lacked the owner's bits has been given 0700 before it is opened. The first iteration
  // error ends the walk.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) tighten(it->path(), st);
  }
}

Status replace_file(const fs::path& file, const std::string& text) {
  if (auto made = make_private_folder(file.parent_path()); !made) return made;

  // A new file of a unique name beside the store's file, made the user's own whatever the
  // umask (reading the umask would mean changing it, which races with other threads).
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = (file.parent_path() / fmt::format(".{}.{:016x}", file.filename().string(), random_suffix())).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    // A taken name is tried again with a new number, 17 attempts in all (0 to 16); any other error
    // fails at once.
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return err(os_error_text(errno));
  }

  // Takes the error as a value, since close and unlink may overwrite errno.
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err(os_error_text(e));
  };
  if (::fchmod(fd, kPrivateFileMode) != 0) return fail(errno);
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
  // The bytes must reach the disk before the rename; otherwise a crash could leave the store's
  // name on an empty or partial file.
  if (::fsync(fd) != 0) return fail(errno);
  // `fail` is not used from here on, as it would close the descriptor a second time.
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

void remove_leftovers(const fs::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    std::error_code entry_ec;
    // is_regular_file follows links, so links are excluded by a test of their own.
    if (!is_temporary_name(entry.path().filename().string()) || !entry.is_regular_file(entry_ec) ||
        entry.is_symlink(entry_ec))
      continue;
    auto written = entry.last_write_time(entry_ec);
    if (!entry_ec && now - written > age) fs::remove(entry.path(), entry_ec);
  }
}

}  // namespace core::store
