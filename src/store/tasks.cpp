/*
 * Keeps to-do items in the tasks table, one function per operation. Each call opens the store
 * itself, prepares its SQL and runs it, so the functions share no state but the database. A
 * failure to open the store or to prepare a statement comes back as the error of the result.
 */
#include "store/tasks.h"

#include "store/schema.h"

namespace quorvane::store {

Result<TaskItem> create_task(std::string_view text) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare("INSERT INTO tasks (text, completed) VALUES (?1, 0)");
  if (!statement) return fail(statement.error());
  if (auto stored = statement->bind_all(text).run(); !stored) return fail(stored.error());
  // The id belongs to the insert just run on this connection, so no other insert may come between.
  // The state is false because the SQL stores 0.
  return TaskItem{database->last_insert_rowid(), std::string(text), false};
}

Result<std::vector<TaskItem>> get_all_tasks() {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare("SELECT id, text, completed FROM tasks ORDER BY id ASC");
  if (!statement) return fail(statement.error());
  std::vector<TaskItem> tasks;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    const auto id = statement->integer(0);
    auto text = statement->text(1);
    const auto completed = statement->integer32(2);
    // A row with a column that cannot be read is passed over; the rows after it are still listed.
    if (!id || !text || !completed) continue;
    tasks.push_back({*id, std::move(*text), *completed != 0});
  }
  return tasks;
}

Result<bool> toggle_task_status(int64_t id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto update =
      database->prepare("UPDATE tasks SET completed = CASE WHEN completed = 0 THEN 1 ELSE 0 END WHERE id = ?1");
  if (!update) return fail(update.error());
  if (auto updated = update->bind_all(id).run(); !updated) return fail(updated.error());
  auto read_back = database->prepare("SELECT completed FROM tasks WHERE id = ?1");
  if (!read_back) return fail(read_back.error());
  auto row = read_back->bind_all(id).step();
  if (!row) return fail(row.error());
  // An UPDATE that matches no row still succeeds, so a missing id shows only here, when the
  // read-back has no row.
  if (!*row) return fail(std::string(kNoRowsText));
  const auto completed = read_back->integer32(0);
  if (!completed) return fail("Invalid column type at index: 0, name: completed");
  return *completed != 0;
}

Result<void> delete_task_by_id(int64_t id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare("DELETE FROM tasks WHERE id = ?1");
  if (!statement) return fail(statement.error());
  return statement->bind_all(id).run();
}

}  // namespace quorvane::store
