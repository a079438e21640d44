/*
 * Adds, lists and deletes calendar rows, each call opening the store for itself and sharing no
 * state with the others. A failure to open or to prepare is passed on as the call's own error.
 */
#include "store/calendar_events.h"

#include "store/schema.h"

namespace quorvane::store {

Result<CalendarEventItem> create_calendar_event(int64_t day, std::string_view text) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare("INSERT INTO calendar_events (day, text) VALUES (?1, ?2)");
  if (!statement) return fail(statement.error());
  if (auto stored = statement->bind_all(day, text).run(); !stored) return fail(stored.error());
  // SQLite keeps the last row id per connection, so it is read from the one that ran the insert.
  return CalendarEventItem{database->last_insert_rowid(), day, std::string(text)};
}

Result<std::vector<CalendarEventItem>> get_all_calendar_events() {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare("SELECT id, day, text FROM calendar_events ORDER BY day ASC, id ASC");
  if (!statement) return fail(statement.error());
  std::vector<CalendarEventItem> events;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    const auto id = statement->integer(0);
    const auto day = statement->integer(1);
    auto text = statement->text(2);
    // A row with a column that gives no value is left out; the others are still listed.
    if (!id || !day || !text) continue;
    events.push_back({*id, *day, std::move(*text)});
  }
  return events;
}

Result<void> delete_calendar_event_by_id(int64_t id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare("DELETE FROM calendar_events WHERE id = ?1");
  if (!statement) return fail(statement.error());
  // Deleting an id that has no row is not an error in SQLite.
  return statement->bind_all(id).run();
}

}  // namespace quorvane::store
