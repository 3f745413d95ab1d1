#pragma once
// What the local JSON stores share: reading a file as UTF-8 text, replacing a file whole
// through a temporary file and a rename, and one writer turn per store.

#include <filesystem>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/os_error.h"

namespace core::store {

using platform::os_error_text;

enum class ReadStatus {
  Ok,          // `text` holds the whole file
  Missing,     // the metadata could not be read (above all, no file)
  Unreadable,  // a read error or bytes that are not UTF-8; `error` holds the system's text
};

struct FileText {
  ReadStatus status = ReadStatus::Missing;
  std::string text;
  std::string error;
};

FileText read_text(const std::filesystem::path& file);

// Creates the folder with its parents, then writes `text` to a new temporary file beside
// `file` and renames it into place. The previous file stays as it was on any failure.
Status replace_file(const std::filesystem::path& file, const std::string& text);

// Writes the record in the pretty form through replace_file.
Status write_pretty(const std::filesystem::path& file, const Json& record);

// One store's writer turn. A save takes it for itself; a load-change-save sequence takes it
// before its load and passes the held Turn to the load and the save inside it.
class WriterTurn {
 public:
  using Turn = std::unique_lock<std::mutex>;
  Turn take() { return Turn(mutex_); }

 private:
  std::mutex mutex_;
};

using Turn = WriterTurn::Turn;

}  // namespace core::store
