/*
 * Keeps chat messages and the threads they belong to, and joins the two when threads are listed.
 * Both save calls go through save_messages, which writes in one transaction; both reading calls
 * get their messages from read_messages, in id order. A message refers to its thread only by the
 * id text in its row, so get_all_chat_threads does the matching in memory. Each public operation
 * on the data opens the store for itself.
 */
#include "store/chat_store.h"

#include <string>
#include <unordered_map>

#include "common/endpoints.h"
#include "common/time_format.h"
#include "store/schema.h"

namespace quorvane::store {
namespace {

// Gives a time such as 03:07:09 PM, without a date, so these strings cannot order threads; the
// listing sorts by updated_at instead.
constexpr const char* kThreadTimeFormat = "%I:%M:%S %p";
constexpr std::string_view kNewChatTitle = "New chat";

// Older databases may lack the thread table or the messages' thread column; the chat operations
// add them on the way and ignore the outcome.
void repeat_chat_schema(Database& database) {
  (void)database.execute(
      "CREATE TABLE IF NOT EXISTS chat_threads (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, "
      "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
}

// SQLite refuses to add a column that exists, so on a current database this fails and changes
// nothing. Where the column is added, the rows already there read as 'default-session'.
void repeat_thread_column(Database& database) {
  (void)database.execute("ALTER TABLE messages ADD COLUMN thread_id TEXT NOT NULL DEFAULT 'default-session'");
}

// The column has to be added first: the SELECT names thread_id and could not be prepared without
// it.
Result<std::vector<ChatMessage>> read_messages(Database& database) {
  repeat_thread_column(database);
  auto statement =
      database.prepare("SELECT role, content, COALESCE(thread_id, 'default-session') FROM messages ORDER BY id ASC");
  if (!statement) return fail(statement.error());
  std::vector<ChatMessage> messages;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    auto role = statement->text(0);
    auto content = statement->text(1);
    auto thread_id = statement->text(2);
    if (!role || !content || !thread_id) continue;
    messages.push_back({std::move(*role), std::move(*content), std::move(*thread_id)});
  }
  return messages;
}

// Holds views, not copies, so the caller's text must outlive the save.
struct NewMessage {
  std::string_view role;
  std::string_view content;
};

// One transaction: the thread row (when missing) and the messages appear together. A busy store is
// waited for: a turn the store refuses is reported, never dropped unseen.
Result<void> save_messages(std::string_view thread_id, std::initializer_list<NewMessage> messages) {
  auto database = open_store();
  if (!database) return fail(database.error());
  // Set before the transaction begins, so that the wait also covers getting the write lock.
  database->set_busy_timeout(chat_save_wait());
  const std::string now = format_local_now(kThreadTimeFormat);
  auto transaction = WriteTransaction::begin(*database);
  if (!transaction) return fail(transaction.error());
  // OR IGNORE leaves an existing thread as it is, with its title and times; the placeholder title
  // is only for a thread seen for the first time.
  if (auto thread = database->prepare("INSERT OR IGNORE INTO chat_threads (id, title, created_at) VALUES (?1, ?2, ?3)")) {
    (void)thread->bind_all(thread_id, kNewChatTitle, std::string_view(now)).run();
  }
  auto insert = database->prepare("INSERT INTO messages (role, content, thread_id) VALUES (?1, ?2, ?3)");
  if (!insert) return fail(insert.error());
  // One prepared statement serves all the messages and is reset before the next binding. A failed
  // insert returns before the commit, so a turn is not committed with only its first half.
  for (const NewMessage& message : messages) {
    if (auto stored = insert->bind_all(message.role, message.content, thread_id).run(); !stored) return stored;
    insert->reset();
  }
  return transaction->commit();
}

}  // namespace

std::chrono::milliseconds chat_save_wait() {
  return std::chrono::seconds(endpoints::number<int64_t>(endpoints::kChatSaveWaitSeconds, 30));
}

Result<void> save_message_in_thread(std::string_view thread_id, std::string_view role, std::string_view content) {
  return save_messages(thread_id, {{role, content}});
}

Result<void> save_turn_in_thread(std::string_view thread_id, std::string_view user_content,
                                 std::string_view assistant_content) {
  // The user's message goes in first, so reading by id puts the question before its answer.
  return save_messages(thread_id, {{"user", user_content}, {"assistant", assistant_content}});
}

Result<std::vector<ChatMessage>> get_chat_history() {
  auto database = open_store();
  if (!database) return fail(database.error());
  return read_messages(*database);
}

Result<std::vector<ChatThreadRecord>> get_all_chat_threads() {
  auto database = open_store();
  if (!database) return fail(database.error());
  repeat_chat_schema(*database);
  auto loaded = read_messages(*database);
  // If the messages cannot be read, the threads are still listed, without messages.
  std::vector<ChatMessage> messages = loaded ? std::move(*loaded) : std::vector<ChatMessage>{};

  // CURRENT_TIMESTAMP counts whole seconds, so threads updated within the same second are ordered
  // by rowid.
  auto statement = database->prepare("SELECT id, title, created_at FROM chat_threads ORDER BY updated_at DESC, rowid ASC");
  if (!statement) return fail(statement.error());
  std::vector<ChatThreadRecord> threads;
  std::unordered_map<std::string, size_t> thread_by_id;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    auto id = statement->text(0);
    auto title = statement->text(1);
    auto created_at = statement->text(2);
    if (!id || !title || !created_at) continue;
    // The size before the push is the index the thread is about to get: the third one maps to 2.
    // This also has to copy the id before the next line moves it away. Indexes stay valid when the
    // vector grows, where pointers would not.
    thread_by_id.try_emplace(*id, threads.size());
    threads.push_back({std::move(*id), std::move(*title), std::move(*created_at), {}});
  }
  const bool has_default = thread_by_id.contains(std::string(kDefaultThreadId));
  ChatThreadRecord made_up_default;
  // The default thread is listed even when the table has no row for it; this one exists only in
  // the result and is not stored.
  if (!has_default) {
    made_up_default = {std::string(kDefaultThreadId), std::string(kNewChatTitle), format_local_now(kThreadTimeFormat), {}};
  }
  // One pass over the messages, each to its thread. Ids are unique, so the first row with an id
  // is the only one.
  for (auto& message : messages) {
    if (const auto found = thread_by_id.find(message.thread_id); found != thread_by_id.end()) {
      threads[found->second].messages.push_back(std::move(message));
    } else if (!has_default && message.thread_id == kDefaultThreadId) {
      // Messages whose thread id matches neither a row nor the default thread do not appear in the
      // listing.
      made_up_default.messages.push_back(std::move(message));
    }
  }
  // This must follow the pass over the messages: inserting at the front moves each thread up by
  // one, and the indexes in thread_by_id would then point to the wrong threads.
  if (!has_default) threads.insert(threads.begin(), std::move(made_up_default));
  return threads;
}

// For an id that exists, only the title and updated_at change, and the given created_at is not
// used. The new updated_at moves the thread to the front of the stored ones.
Result<void> upsert_chat_thread(std::string_view id, std::string_view title, std::string_view created_at) {
  auto database = open_store();
  if (!database) return fail(database.error());
  repeat_chat_schema(*database);
  auto statement = database->prepare(
      "INSERT INTO chat_threads (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) "
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, updated_at = CURRENT_TIMESTAMP");
  if (!statement) return fail(statement.error());
  return statement->bind_all(id, title, created_at).run();
}

Result<void> delete_chat_thread(std::string_view id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto transaction = WriteTransaction::begin(*database);
  if (!transaction) return fail(transaction.error());
  // Both deletes share one transaction, so a failure in the second does not commit the loss of the
  // messages alone.
  for (const auto sql : {"DELETE FROM messages WHERE thread_id = ?1", "DELETE FROM chat_threads WHERE id = ?1"}) {
    auto statement = database->prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto deleted = statement->bind_all(id).run(); !deleted) return deleted;
  }
  return transaction->commit();
}

Result<void> clear_chat_history() {
  auto database = open_store();
  if (!database) return fail(database.error());
  // Only messages go; the thread rows stay and are listed empty.
  return database->execute("DELETE FROM messages");
}

}  // namespace quorvane::store
