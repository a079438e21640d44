/*
 * Brings the database file to a usable state before a store operation gets its connection. Each
 * open_store call checks the file on disk, creates the schema if there is none, applies per-file
 * settings once per process, and then opens a fresh connection. The check, the creation and the
 * settings all run under one process-wide mutex, which also guards the set of files already
 * prepared. Table creation can be repeated on an existing database, since its statements either
 * tolerate what is there or have their failure ignored.
 */
#include "store/schema.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "common/data_dir.h"

namespace quorvane::store {
namespace {

// IF NOT EXISTS leaves an existing table untouched, so a column added to this text reaches older
// databases only through an ALTER statement such as the one below.
constexpr std::string_view kCreateMessages =
    "CREATE TABLE IF NOT EXISTS messages ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "role TEXT NOT NULL, "
    "content TEXT NOT NULL, "
    "thread_id TEXT NOT NULL DEFAULT 'default-session', "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)";
// SQLite accepts a new NOT NULL column only with a non-null default; rows already stored take that
// value. The literal has to stay equal to kDefaultThreadId.
constexpr std::string_view kAddMessagesThreadId =
    "ALTER TABLE messages ADD COLUMN thread_id TEXT NOT NULL DEFAULT 'default-session'";
constexpr std::string_view kCreateChatThreads =
    "CREATE TABLE IF NOT EXISTS chat_threads ("
    "id TEXT PRIMARY KEY, "
    "title TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)";
constexpr std::string_view kCreateTasks =
    "CREATE TABLE IF NOT EXISTS tasks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "text TEXT NOT NULL, "
    "completed BOOLEAN NOT NULL DEFAULT 0, "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)";
constexpr std::string_view kCreateCalendarEvents =
    "CREATE TABLE IF NOT EXISTS calendar_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "day INTEGER NOT NULL, "
    "text TEXT NOT NULL, "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)";
constexpr std::string_view kCreateIndexedDocuments =
    "CREATE TABLE IF NOT EXISTS indexed_documents ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL DEFAULT 0, "
    "summary TEXT NOT NULL DEFAULT '', "
    "workspace_id TEXT NOT NULL DEFAULT 'default', "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";
// Documents stored before the column existed land in 'default', the id of the first seeded
// workspace.
constexpr std::string_view kAddDocumentsWorkspaceId =
    "ALTER TABLE indexed_documents ADD COLUMN workspace_id TEXT NOT NULL DEFAULT 'default'";
constexpr std::string_view kCreateRagWorkspaces =
    "CREATE TABLE IF NOT EXISTS rag_workspaces ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";
// AUTOINCREMENT keeps the id of a deleted chunk from being handed out again, so newer chunks have
// higher ids, the order WorkspaceIndex::append relies on.
constexpr std::string_view kCreateRagChunks =
    "CREATE TABLE IF NOT EXISTS rag_chunks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "workspace_id TEXT NOT NULL, "
    "doc_id INTEGER NOT NULL, "
    "doc_name TEXT NOT NULL, "
    "chunk_index INTEGER NOT NULL, "
    "content TEXT NOT NULL, "
    "embedding_json TEXT NOT NULL)";

// The fixed primary keys make these repeatable: OR IGNORE skips a workspace that exists, keeping
// any edited name or description.
constexpr std::string_view kSeedWorkspaces[] = {
    "INSERT OR IGNORE INTO rag_workspaces (id, name, description) VALUES "
    "('default', 'General Knowledge', 'Default isolated local knowledge workspace')",
    "INSERT OR IGNORE INTO rag_workspaces (id, name, description) VALUES "
    "('coding', 'Code & Engineering', 'Architecture specs, smart contracts, and source repositories')",
    "INSERT OR IGNORE INTO rag_workspaces (id, name, description) VALUES "
    "('private-docs', 'Private Vault Docs', 'Sensitive tax, legal, and confidential documents (100% offline)')",
};
// Tasks have no natural key to conflict on, so repeating these would add duplicates;
// seed_when_empty runs them only against an empty table.
constexpr std::string_view kSeedTasks[] = {
    "INSERT INTO tasks (text, completed) VALUES ('Review AI-drafted email to accountant', 0)",
    "INSERT INTO tasks (text, completed) VALUES ('Read personalized summary on TSLA earnings', 0)",
    "INSERT INTO tasks (text, completed) VALUES ('Approve weekly budget report', 1)",
};
constexpr std::string_view kSeedEvents[] = {
    "INSERT INTO calendar_events (day, text) VALUES (15, 'Strategy Sync')",
    "INSERT INTO calendar_events (day, text) VALUES (22, 'Server Update')",
};
// Leaves out workspace_id, so the document falls into the column's default workspace.
constexpr std::string_view kSeedDocument =
    "INSERT INTO indexed_documents (name, path, size_bytes, summary) VALUES (?1, ?2, ?3, ?4)";

// Lookups by the columns that relate rows: chunks of a workspace and of a document, documents of a
// workspace, messages of a thread.
constexpr std::string_view kSecondaryIndexes[] = {
    "CREATE INDEX IF NOT EXISTS rag_chunks_by_workspace ON rag_chunks (workspace_id)",
    "CREATE INDEX IF NOT EXISTS rag_chunks_by_document ON rag_chunks (doc_id)",
    "CREATE INDEX IF NOT EXISTS indexed_documents_by_workspace ON indexed_documents (workspace_id)",
    "CREATE INDEX IF NOT EXISTS messages_by_thread ON messages (thread_id)",
};

// A function-local static is built on first use, so it is ready even when called during the
// start-up of another source file.
std::mutex& schema_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Database files this process has already prepared (WAL, secondary indexes), by device and inode.
std::set<std::pair<dev_t, ino_t>>& prepared_files() {
  // Read and changed only with schema_mutex held, which ensure_store_schema takes before calling
  // prepare_file_once.
  static std::set<std::pair<dev_t, ino_t>> files;
  return files;
}

// A failed count is returned to the caller, while a failed seed row is passed over, as the schema
// works without it. Emptiness is judged at the time of the call: a table whose rows were all
// deleted is seeded again by the next init_db.
Result<void> seed_when_empty(Database& database, std::string_view count_sql, std::span<const std::string_view> seeds) {
  auto count = read_single_integer(database, count_sql);
  if (!count) return fail(count.error());
  if (*count == 0) {
    for (const auto sql : seeds) (void)database.execute(sql);
  }
  return {};
}

// Each ALTER follows the CREATE of its table. On a new database the column is already there and
// the ALTER fails as a duplicate, which is why its result is dropped; on an older one it adds the
// column. A failed CREATE, by contrast, ends the function, and init_db then returns without
// committing.
Result<void> create_schema(Database& database) {
  for (const auto sql : {kCreateMessages}) {
    if (auto created = database.execute(sql); !created) return created;
  }
  (void)database.execute(kAddMessagesThreadId);
  for (const auto sql : {kCreateChatThreads, kCreateTasks, kCreateCalendarEvents, kCreateIndexedDocuments}) {
    if (auto created = database.execute(sql); !created) return created;
  }
  (void)database.execute(kAddDocumentsWorkspaceId);
  for (const auto sql : {kCreateRagWorkspaces, kCreateRagChunks}) {
    if (auto created = database.execute(sql); !created) return created;
  }
  for (const auto sql : kSeedWorkspaces) (void)database.execute(sql);
  if (auto seeded = seed_when_empty(database, "SELECT COUNT(*) FROM tasks", kSeedTasks); !seeded) return seeded;
  if (auto seeded = seed_when_empty(database, "SELECT COUNT(*) FROM calendar_events", kSeedEvents); !seeded) {
    return seeded;
  }
  auto documents = read_single_integer(database, "SELECT COUNT(*) FROM indexed_documents");
  if (!documents) return fail(documents.error());
  if (*documents == 0) {
    if (auto insert = database.prepare(kSeedDocument)) {
      insert->bind_all(std::string_view("Quorvane_Whitepaper_v2.pdf"), std::string_view("/docs/Quorvane_Whitepaper_v2.pdf"),
                       int64_t{1258291},
                       std::string_view("Core architecture specification: Decentralized zero-knowledge AI mesh, "
                                        "privacy compute, PoCD data cleansing, and deflationary tokenomics."));
      (void)insert->run();
    }
  }
  return {};
}

// Missing, unreadable or still empty (another connection is creating it): needs the schema.
bool needs_schema(const std::filesystem::path& path, struct stat& status) {
  // The order matters: st_size is looked at only after stat succeeded. A false result therefore
  // also promises the caller a filled status.
  return ::stat(path.c_str(), &status) != 0 || status.st_size == 0;
}

// Runs outside init_db's transaction because SQLite cannot switch to WAL inside one. WAL mode is
// stored in the database file, so setting it through this short-lived connection also holds for
// connections opened later.
void prepare_file_once(const std::filesystem::path& path, const struct stat& status) {
  // Keyed by the file rather than its path, so a different file put at the same path is prepared
  // in its turn.
  const auto identity = std::make_pair(status.st_dev, status.st_ino);
  if (prepared_files().contains(identity)) return;
  auto database = Database::open(path);
  if (!database) return;
  // Readers no longer block the writer, and a writer waits for another under the busy timeout.
  // Tried again by the next operation when it fails (on a full disk, say).
  if (!database->execute("PRAGMA journal_mode=WAL")) return;
  // Indexes change the speed of lookups and not their results, so a failure here does not keep the
  // file from being recorded as prepared.
  for (const auto sql : kSecondaryIndexes) (void)database->execute(sql);
  prepared_files().insert(identity);
}

}  // namespace

std::filesystem::path store_database_path() { return get_data_dir() / "quorvane_local.db"; }

// Every early return leaves before commit, so the tables and seed rows become visible together or
// not at all.
Result<void> init_db() {
  auto database = Database::open(store_database_path());
  if (!database) return fail(database.error());
  auto transaction = WriteTransaction::begin(*database);
  if (!transaction) return fail(transaction.error());
  if (auto created = create_schema(*database); !created) return created;
  return transaction->commit();
}

Result<void> ensure_store_schema() {
  const std::filesystem::path path = store_database_path();
  // Held to the end of the function: a second thread arriving during creation waits, then finds a
  // non-empty file and skips init_db.
  const std::lock_guard lock(schema_mutex());
  struct stat status {};
  if (needs_schema(path, status)) {
    // The outcome is judged by looking at the file again, not by this result: if another process
    // has filled the file meanwhile, an error here does not matter. The second look also loads
    // status with the identity of the new file, needed below.
    auto initialised = init_db();
    // Without the schema every statement would only report a missing table: say why there is none.
    if (needs_schema(path, status)) return initialised;
    // A new file may reuse the inode of a removed one.
    prepared_files().erase({status.st_dev, status.st_ino});
  }
  prepare_file_once(path, status);
  return {};
}

Result<Database> open_store() {
  if (auto schema = ensure_store_schema(); !schema) return fail(std::move(schema.error()));
  return Database::open(store_database_path());
}

}  // namespace quorvane::store
