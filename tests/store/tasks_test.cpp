/*
 * Checks ids, order and JSON form of tasks and calendar events through the store's functions. Each
 * test starts in a new home where the first store call seeds three tasks and two events, so added
 * rows begin at id 4 and 3. The task tests also write through open_store to plant `completed`
 * values other than 0 and 1.
 */
#include <gtest/gtest.h>

#include "store/calendar_events.h"
#include "store/database.h"
#include "store/schema.h"
#include "store/tasks.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

TEST(Tasks, CreateToggleDeleteAsThePageSeesThem) {
  TempHome home;
  const auto added = create_task("");
  ASSERT_TRUE(added);
  EXPECT_EQ(Json(*added).dump(), R"({"id":4,"text":"","completed":false})");
  EXPECT_EQ(get_all_tasks()->back().id, 4);

  // Toggling returns the new state, so a new task gives true and then false.
  EXPECT_EQ(toggle_task_status(4), true);
  EXPECT_EQ(toggle_task_status(4), false);
  {
    auto database = open_store();
    // A nonzero value counts as completed, so toggling 5 gives false.
    ASSERT_TRUE(database->execute("UPDATE tasks SET completed = 5 WHERE id = 1"));
  }
  EXPECT_EQ(toggle_task_status(1), false);

  EXPECT_EQ(toggle_task_status(99).error(), "Query returned no rows");
  // Deleting an unknown id succeeds, whereas toggling one is an error.
  EXPECT_TRUE(delete_task_by_id(99));
  ASSERT_TRUE(delete_task_by_id(4));
  EXPECT_EQ(create_task("after a delete")->id, 5);  // ids are never handed out again
}

TEST(Tasks, UnreadableRowsAreSkipped) {
  TempHome home;
  // The table has to exist before rows can be inserted directly.
  ASSERT_TRUE(get_all_tasks());
  {
    auto database = open_store();
    // SQLite keeps 'yes' as text in such a column, and the next value does not fit in 32 bits.
    // Both rows are left out without failing the whole read.
    ASSERT_TRUE(database->execute("INSERT INTO tasks (text, completed) VALUES ('odd', 'yes')"));
    ASSERT_TRUE(database->execute("INSERT INTO tasks (text, completed) VALUES ('big', 9999999999)"));
  }
  EXPECT_EQ(get_all_tasks()->size(), 3U);
}

// The command refuses days outside the month; rows stored by earlier versions may hold any day.
TEST(CalendarEvents, OrderedByDayThenIdWhateverDaysAreStored) {
  TempHome home;
  const auto third = create_calendar_event(3, "Dentist");
  ASSERT_TRUE(third);
  EXPECT_EQ(Json(*third).dump(), R"({"id":3,"day":3,"text":"Dentist"})");
  ASSERT_TRUE(create_calendar_event(45, "Beyond the month"));
  ASSERT_TRUE(create_calendar_event(-1, "Before it"));
  ASSERT_TRUE(create_calendar_event(15, "Same day, later id"));
  std::vector<std::pair<int64_t, int64_t>> order;
  const auto events = get_all_calendar_events();
  ASSERT_TRUE(events);
  for (const auto& event : *events) order.emplace_back(event.day, event.id);
  // The seeds are ids 1 (day 15) and 2 (day 22); the four added rows follow as 3 to 6.
  EXPECT_EQ(order, (std::vector<std::pair<int64_t, int64_t>>{{-1, 5}, {3, 3}, {15, 1}, {15, 6}, {22, 2}, {45, 4}}));
  ASSERT_TRUE(delete_calendar_event_by_id(1));
  EXPECT_TRUE(delete_calendar_event_by_id(1));
  EXPECT_EQ(get_all_calendar_events()->size(), 5U);
}

}  // namespace
}  // namespace quorvane::store
