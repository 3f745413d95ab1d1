/*
 * Opens a SQLite file, runs SQL on it and reads the rows back; a failure to open, prepare, step or
 * exec is thrown as DatabaseError. A Statement is bound from index 1, stepped, then read by
 * columns that count from 0, and it must be gone before its Database closes the connection.
 */
#include "database.h"

#include <fmt/format.h>

namespace standin {

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be a temporary, such as the
  // string the const char* overload builds.
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind(int index, const Blob& value) {
  sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(sqlite3_errmsg(db_));
}

std::string Statement::text(int column) const {
  auto* p = sqlite3_column_text(stmt_, column);
  // The text is fetched before its length, since the fetch may convert the value and change its
  // size. NULL reads as an empty string.
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column)) : std::string();
}

std::string_view Statement::view(int column) const {
  auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string_view(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column)) : std::string_view();
}

std::optional<std::string> Statement::optional_text(int column) const {
  // Asked before text(), whose conversion can leave the column type undefined.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::string Statement::bytes(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, column)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

Database::Database(const std::filesystem::path& file) {
  // Each connection is used by one thread only.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle, and the destructor won't run. The message is copied
    // first because it belongs to the handle.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DatabaseError(message);
  }
  // SQLite keeps this setting per connection, so each one turns it on.
  exec("PRAGMA foreign_keys = ON");
  // Other connections write the same file; pages are read from a shared mapping of it rather
  // than copied into each connection's cache.
  exec("PRAGMA mmap_size = 268435456");
  sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw DatabaseError(message);
  }
}

void Database::create_table(const std::string& name, const std::string& columns) {
  std::optional<std::string> made;
  {
    // The block finalizes the statement before the table is changed; a read still open would lock
    // it against DROP TABLE.
    auto found = query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", name);
    if (found.step()) made = found.text(0);
  }
  if (!made) return exec(fmt::format("CREATE TABLE \"{}\" ({})", name, columns));
  const bool growing = columns.find("AUTOINCREMENT") != std::string::npos;
  // Only a missing AUTOINCREMENT causes a rebuild; other differences in the columns leave the
  // table as it is.
  if (!growing || made->find("AUTOINCREMENT") != std::string::npos) return;

  std::string kept;
  {
    auto info = query("SELECT name FROM pragma_table_info(?)", name);
    while (info.step()) kept += (kept.empty() ? "\"" : ", \"") + info.text(0) + "\"";
  }
  // The rows are copied into the new table, which then takes the old one's name; with the
  // foreign keys off, dropping the old table removes nothing that refers to it.
  exec("PRAGMA foreign_keys = OFF");
  try {
    exec("BEGIN IMMEDIATE");
    const std::string rebuilt = name + "_rebuilt";
    exec(fmt::format("CREATE TABLE \"{}\" ({})", rebuilt, columns));
    // Old columns are matched by name: id and email give "id", "email" on both sides, and a column
    // new to the table takes its default.
    exec(fmt::format("INSERT INTO \"{0}\" ({2}) SELECT {2} FROM \"{1}\"", rebuilt, name, kept));
    exec(fmt::format("DROP TABLE \"{}\"", name));
    exec(fmt::format("ALTER TABLE \"{}\" RENAME TO \"{}\"", rebuilt, name));
    exec("COMMIT");
  } catch (const DatabaseError&) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    exec("PRAGMA foreign_keys = ON");
    throw;
  }
  exec("PRAGMA foreign_keys = ON");
}

}  // namespace standin
