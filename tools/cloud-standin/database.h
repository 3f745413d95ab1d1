#pragma once
// A thin layer over one SQLite connection: statements are prepared with placeholders and
// every value is bound, never spliced into the SQL text. A connection belongs to one thread;
// threads that share a database file each open their own.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct DatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes bound as a BLOB rather than as text.
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;

  Statement& bind(int index, const std::string& value);
  Statement& bind(int index, const char* value) { return bind(index, std::string(value)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const Blob& value);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // True while a row is available.
  bool step();
  // Runs the statement to its end.
  void run() {
    while (step()) {
    }
  }

  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // A text column's bytes, valid until the next step.
  std::string_view view(int column) const;
  // A BLOB or text column's bytes.
  std::string bytes(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql);
  void exec(const std::string& sql) { exec(sql.c_str()); }
  // Makes the table `name` with `columns` (what its CREATE TABLE holds between parentheses)
  // unless it exists. A table that an earlier version made without AUTOINCREMENT, where
  // `columns` asks for it, is made anew with its rows, so that from then on the id of a
  // deleted row is never given to a new one (its indexes go with the old table: make them
  // after this). Runs before other connections open the file.
  void create_table(const std::string& name, const std::string& columns);
  // A statement with its values bound in order.
  template <class... A>
  Statement query(const char* sql, const A&... values) {
    Statement s(db_, sql);
    int index = 0;
    (s.bind(++index, values), ...);
    return s;
  }
  std::int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace standin
