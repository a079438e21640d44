#include "store/database.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/disk_full.h"
#include "common/plain_file.h"
#include "common/text.h"

namespace quorvane::store {
namespace {

// The folder of the connection's database file.
std::filesystem::path folder_of(sqlite3* handle) {
  const char* file = sqlite3_db_filename(handle, "main");
  return std::filesystem::path(file == nullptr ? "" : file).parent_path();
}

// The connection's last failure came from the disk having no room left: the engine's "database or
// disk is full", or an I/O error whose system error says that the disk has no room left.
bool is_disk_full(sqlite3* handle) {
  const int code = sqlite3_extended_errcode(handle) & 0xff;
  return code == SQLITE_FULL || (code == SQLITE_IOERR && is_disk_full_error(sqlite3_system_errno(handle)));
}

// The engine's text for the connection's last failure; when the disk has no room left (a write, or the
// shared index a reader sets up beside the database), a text that says so and names the folder.
std::string failure_text(sqlite3* handle) {
  std::string text = sqlite3_errmsg(handle);
  if (is_disk_full(handle)) return disk_full_text(folder_of(handle), text);
  return text;
}

// The engine resolves a link at the database's name and works on what it leads to (with its own
// journal files beside that), and it would wait on a named pipe: the database and the files the engine
// keeps beside it must be regular files or missing.
Result<void> check_database_files(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path file = path;
    file += suffix;
    if (auto checked = check_plain_file(file); !checked) return checked;
  }
  return {};
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path) {
  if (auto checked = check_database_files(path); !checked) return fail(checked.error());
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    const bool disk_full = handle != nullptr && is_disk_full(handle);
    sqlite3_close(handle);
    if (disk_full) return fail(disk_full_text(path.parent_path(), message));
    return fail(message + ": " + decode_utf8_lossy(path.native()));
  }
  sqlite3_busy_timeout(handle, 5000);
  // The last connection to close keeps the WAL (cut to nothing) and the index WAL readers share
  // instead of deleting them, so that the next start finds that index's room already taken: on a
  // full disk it could not be made again, and every read would fail.
  int persist = 1;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  Database database(handle);
  (void)database.execute("PRAGMA journal_size_limit=4194304");
  return database;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Database::~Database() { sqlite3_close(handle_); }

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(error_text());
  }
  return Statement(statement, handle_);
}

Result<void> Database::execute(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return fail(statement.error());
  return statement->run();
}

void Database::set_busy_timeout(std::chrono::milliseconds wait) {
  sqlite3_busy_timeout(handle_, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX)));
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

std::string Database::error_text() const { return failure_text(handle_); }

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // A null pointer would bind SQL NULL; an empty text stays an empty text.
  const char* bytes = value.data() != nullptr ? value.data() : "";
  sqlite3_bind_text64(statement_, index, bytes, value.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Result<bool> Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(failure_text(database_));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::optional<int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

std::optional<int32_t> Statement::integer32(int column) const {
  const auto value = integer(column);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const auto length = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
  return std::string_view(bytes == nullptr ? "" : bytes, length);
}

namespace {

// Most stored text is ASCII: check eight bytes at a time before the full UTF-8 validation.
bool is_ascii(std::string_view bytes) {
  size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + pos, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; pos < bytes.size(); ++pos) {
    if ((static_cast<unsigned char>(bytes[pos]) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Statement::text(int column) const {
  const auto view = text_view(column);
  if (!view || (!is_ascii(*view) && !is_valid_utf8(*view))) return std::nullopt;
  return std::string(*view);
}

Result<int64_t> read_single_integer(Database& database, std::string_view sql) {
  auto statement = database.prepare(sql);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRowsText));
  return statement->integer(0).value_or(0);
}

Result<WriteTransaction> WriteTransaction::begin(Database& database) {
  auto begun = database.execute("BEGIN IMMEDIATE");
  if (!begun) return fail(begun.error());
  return WriteTransaction(database);
}

WriteTransaction::~WriteTransaction() {
  if (database_ != nullptr) (void)database_->execute("ROLLBACK");
}

Result<void> WriteTransaction::commit() {
  auto committed = database_->execute("COMMIT");
  if (!committed) return committed;
  database_ = nullptr;
  return {};
}

}  // namespace quorvane::store
