#pragma once
// Reading and writing one store's record: where the file lies, what a load found, and the
// starting point of a load-change-save sequence.

#include <filesystem>
#include <string>
#include <utility>

#include <sys/types.h>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"
#include "core/store_file.h"

namespace core::store {

// The application data folder joined with the store's file name, or the shell's text.
inline Result<std::filesystem::path> file_in_app_data(const App& app, const char* file_name) {
  auto folder = app.layout().app_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / file_name;
}

enum class Found {
  Record,      // `record` holds what the file says
  NoFolder,    // the application data folder cannot be reported; `error` holds the shell's text
  Missing,     // the file's metadata cannot be read (above all, no file)
  Unreadable,  // a read error or bytes that are not UTF-8; `error` holds the system's text
  Unparsable,  // not exactly one valid record; the parse error is dropped
};

template <class T>
struct Loaded {
  Found found = Found::Missing;
  T record{};
  std::string error;
};

// What a load finds in the text read from the store's file.
template <class T>
Loaded<T> record_from(FileText text) {
  Loaded<T> out;
  switch (text.status) {
    case ReadStatus::Missing:
      out.found = Found::Missing;
      return out;
    case ReadStatus::Unreadable:
      out.found = Found::Unreadable;
      out.error = std::move(text.error);
      return out;
    case ReadStatus::Ok:
      break;
  }
  auto parsed = from_text<T>(text.text);
  if (!parsed) {
    out.found = Found::Unparsable;
    return out;
  }
  out.found = Found::Record;
  out.record = std::move(parsed).value();
  return out;
}

template <class T>
Loaded<T> load_record(const Result<std::filesystem::path>& file) {
  if (!file) {
    Loaded<T> out;
    out.found = Found::NoFolder;
    out.error = file.error();
    return out;
  }
  return record_from<T>(read_text(*file));
}

// The record a load-change-save sequence starts from. A missing or damaged file starts from
// the empty record; a file that cannot be read is not silently replaced: the sequence fails
// with the system's text and the file stays as it is.
template <class T>
Result<T> start_of_change(Loaded<T> loaded) {
  switch (loaded.found) {
    case Found::Record:
      return std::move(loaded.record);
    case Found::Missing:
    case Found::Unparsable:
      return T{};
    case Found::NoFolder:
    case Found::Unreadable:
      break;
  }
  return err(std::move(loaded.error));
}

template <class T>
Status save_record(const Result<std::filesystem::path>& file, const T& record, mode_t mode = 0666) {
  if (!file) return err(file.error());
  return write_pretty(*file, to_json(record), mode);
}

}  // namespace core::store
