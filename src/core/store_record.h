#pragma once
// Reading and writing one store's record: where the file lies, what a load found, the
// starting point of a load-change-save sequence, and `Store`, which says once what every
// store does with them.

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
  Unreadable,  // a read error, or bytes that are not UTF-8 where they count so; `error` holds the text
  Unparsable,  // not exactly one valid record; the parse error is dropped
};

// What a file whose bytes are not UTF-8 counts as: unreadable, like a read error (settings,
// library cache), or damaged, like an unparsable one (scan state, recorded paths).
enum class BadText { Unreadable, Damaged };

template <class T>
struct Loaded {
  Found found = Found::Missing;
  T record{};
  std::string error;
};

// What a load finds in the text read from the store's file.
template <class T>
Loaded<T> record_from(const FileText& text, BadText bad_text = BadText::Unreadable) {
  Loaded<T> out;
  switch (text.status) {
    case ReadStatus::Missing:
      out.found = Found::Missing;
      return out;
    case ReadStatus::NotUtf8:
      if (bad_text == BadText::Damaged) {
        out.found = Found::Unparsable;
        return out;
      }
      [[fallthrough]];
    case ReadStatus::Unreadable:
      out.found = Found::Unreadable;
      out.error = text.error;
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
Loaded<T> load_record(const Result<std::filesystem::path>& file, BadText bad_text = BadText::Unreadable) {
  if (!file) {
    Loaded<T> out;
    out.found = Found::NoFolder;
    out.error = file.error();
    return out;
  }
  return record_from<T>(read_text(*file), bad_text);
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
Status save_record(const Result<std::filesystem::path>& file, const T& record) {
  if (!file) return err(file.error());
  return write_pretty(*file, to_json(record));
}

// One local store: its record type, its file in the application data folder and its writer
// turn. Each store module keeps one for the whole process and says with it what every store
// does alike:
//
//   store::Store<ScanState>& the_store() {
//     static store::Store<ScanState> instance("scan_state.json");
//     return instance;
//   }
//
// A save takes the turn for itself; a load-change-save sequence takes the turn first and
// passes it to the load and the save inside it (`change` does both for one edit).
template <class T>
class Store {
 public:
  explicit Store(const char* file_name, BadText bad_text = BadText::Unreadable)
      : file_name_(file_name), bad_text_(bad_text) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Result<std::filesystem::path> file(const App& app) const { return file_in_app_data(app, file_name_); }

  Turn take_turn() { return turn_.take(); }
  Turn try_take_turn() { return turn_.try_take(); }
  void check(const Turn& held) const { turn_.check(held); }

  // What the file holds, as the load found it.
  Loaded<T> read(const App& app) const { return load_record<T>(file(app), bad_text_); }
  // The record, or the empty one when the file is missing, damaged or cannot be read.
  T load(const App& app) const {
    auto loaded = read(app);
    return loaded.found == Found::Record ? std::move(loaded.record) : T{};
  }
  // The start of a load-change-save sequence that holds the turn (see start_of_change).
  Result<T> load(const App& app, Turn& held) const {
    check(held);
    return start_of_change(read(app));
  }

  Status save(const App& app, const T& record) {
    auto turn = take_turn();
    return save(app, record, turn);
  }
  Status save(const App& app, const T& record, Turn& held) const {
    check(held);
    return save_record(file(app), record);
  }

  // Loads the record within the held turn, lets `edit` change it and saves it.
  template <class Edit>
  Status change(const App& app, Turn& held, Edit&& edit) const {
    auto record = load(app, held);
    if (!record) return std::move(record).take_error();
    edit(*record);
    return save(app, *record, held);
  }
  template <class Edit>
  Status change(const App& app, Edit&& edit) {
    auto turn = take_turn();
    return change(app, turn, std::forward<Edit>(edit));
  }

 private:
  const char* file_name_;
  BadText bad_text_;
  WriterTurn turn_;
};

}  // namespace core::store
