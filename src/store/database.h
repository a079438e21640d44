#pragma once
// A thin RAII layer over libsqlite3. Statements are fixed texts with numbered parameters (?1, ?2, ...);
// values are only ever bound. Errors are the engine's own message text, which the page shows as is,
// except on a full disk: "The disk is full: <folder> has no room left (<engine text>); free some space
// and try again."
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace quorvane::store {

class Statement;

class Database {
 public:
  // Opens read-write (creating the file), URI names accepted, no per-connection mutex (a connection
  // stays on the thread that opened it), busy timeout 5,000 ms. The error reads
  // "unable to open database file: <path>". A link, a named pipe or anything else that is no regular
  // file at the database's name or at one of the engine's files beside it is refused and never opened.
  static Result<Database> open(const std::filesystem::path& path);

  Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Result<Statement> prepare(std::string_view sql);
  // Prepares and runs a statement without parameters to its end.
  Result<void> execute(std::string_view sql);

  // How long a statement waits for a lock another connection holds before failing with
  // "database is locked" (5,000 ms from open).
  void set_busy_timeout(std::chrono::milliseconds wait);

  int64_t last_insert_rowid() const;
  std::string error_text() const;
  sqlite3* handle() const { return handle_; }

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), database_(other.database_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding. Text and blobs are bound without copying: the value must outlive the next step().
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view value);

  // Binds every argument in order to ?1, ?2, ...
  template <typename... Values>
  Statement& bind_all(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // true when a row is ready, false at the end; the engine's error otherwise.
  Result<bool> step();
  // Steps to the end (for statements that return no rows).
  Result<void> run();
  void reset();

  // Typed column reads that refuse other storage types, so a row that cannot be read this way can
  // be skipped: an integer must be stored as INTEGER, a text as TEXT holding valid UTF-8.
  std::optional<int64_t> integer(int column) const;
  std::optional<int32_t> integer32(int column) const;
  std::optional<std::string> text(int column) const;
  // The raw bytes of a TEXT column, without the UTF-8 check; nullopt for other storage types.
  std::optional<std::string_view> text_view(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* statement, sqlite3* database) : statement_(statement), database_(database) {}
  sqlite3_stmt* statement_ = nullptr;
  sqlite3* database_ = nullptr;
};

// BEGIN IMMEDIATE (the write lock up front, waiting under the busy timeout) ... COMMIT; rolls back
// when destroyed uncommitted.
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(Database& database);
  WriteTransaction(WriteTransaction&& other) noexcept : database_(std::exchange(other.database_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();
  Result<void> commit();

 private:
  explicit WriteTransaction(Database& database) : database_(&database) {}
  Database* database_ = nullptr;
};

// The text the engine's "no rows" case is reported with.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// The first column of the only row of `sql` (a count, a pragma); 0 when it is not an integer.
Result<int64_t> read_single_integer(Database& database, std::string_view sql);

}  // namespace quorvane::store
