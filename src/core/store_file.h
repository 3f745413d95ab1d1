#pragma once
// What the local JSON stores share: reading a file as UTF-8 text, replacing a file whole
// through a temporary file and a rename, and one writer turn per store.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/json.h"
#include "platform/os_error.h"

namespace core::store {

using platform::os_error_text;

enum class ReadStatus {
  Ok,          // `text` holds the whole file
  Missing,     // the metadata could not be read (above all, no file)
  Unreadable,  // a read error; `error` holds the system's text
  NotUtf8,     // read whole, but bytes that are not UTF-8; `error` holds the reader's text
};

// One state of a file: which file it is (device and inode), its size and its modification
// and change times to the nanosecond, with the moment the stamp was taken. A file replaced
// through a rename is another inode, and one written in place gets new times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t taken_ns = 0;  // system clock

  // The same state of the same file (whenever the stamps were taken).
  bool same_state(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }
  // Whether the file's last change lay well before the stamp was taken. A file system's
  // times may advance in steps (of milliseconds, on some of a second or two), so a change
  // right after a recent one could leave every field as it was; only a settled stamp tells
  // a change for certain.
  bool settled() const;
};

struct FileText {
  ReadStatus status = ReadStatus::Missing;
  std::string text;
  std::string error;
  std::optional<FileStamp> stamp;  // with Ok: the state of the file that was read
};

FileText read_text(const std::filesystem::path& file);

// Whether `file` still holds `text`, read from the file when it was in state `known`: told by
// the stamp alone while `known` is settled and the file's state unchanged, else by comparing
// the file with `text` piece by piece as it is read (no copy of the file is made), which sets
// `known` to the state found. The stamp is taken before the file is read, so a change during
// the read gives another state next time.
bool still_holds(const std::filesystem::path& file, std::string_view text, std::optional<FileStamp>& known);

// The application data folder is the user's own, whatever the umask: its folders are 0700 and
// every file written there 0600.
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder, with any missing parents, as the user's own (0700); a folder that is
// already there is made so too when it is the user's and not a link. The system's text on
// failure.
Status make_private_folder(const std::filesystem::path& folder);

// Makes the folder tree the user's own, as an earlier version may have left it (0755 folders,
// 0644 files): each folder below it and itself 0700, each regular file 0600. Only the user's
// own entries are changed; links are neither followed nor changed. Failures are ignored.
void make_private_tree(const std::filesystem::path& folder);

// Creates the folder (make_private_folder), then writes `text` to a new temporary file beside
// `file` and renames it into place, the file 0600. The previous file stays as it was on any
// failure.
Status replace_file(const std::filesystem::path& file, const std::string& text);

// Removes from `folder` the temporary files of replace_file that a write cut short (by a
// crash or a kill) left behind, when they were last written more than `age` ago; nothing else
// is touched and failures are ignored.
void remove_leftovers(const std::filesystem::path& folder, std::chrono::seconds age);

// Writes the record in the pretty form through replace_file.
Status write_pretty(const std::filesystem::path& file, const Json& record);

// One store's writer turn. A save takes it for itself; a load-change-save sequence takes it
// before its load and passes the held Turn to the load and the save inside it. A sequence
// that holds the turns of several stores takes them in this order: scan state, plug-in
// paths, library cache, sign-in.
class WriterTurn {
 public:
  using Turn = std::unique_lock<std::mutex>;
  Turn take() { return Turn(mutex_); }
  // The turn when it is free at this moment; otherwise one that owns nothing.
  Turn try_take() { return Turn(mutex_, std::try_to_lock); }
  // A sequence passing a held turn must pass this store's own turn.
  void check(const Turn& held) const {
    if (held.mutex() != &mutex_ || !held.owns_lock()) throw std::logic_error("not this store's writer turn");
  }

 private:
  std::mutex mutex_;
};

using Turn = WriterTurn::Turn;

}  // namespace core::store
