/*
 * Calls the chat store's functions directly, each test in a fresh temporary home, and checks which
 * threads are listed, in what order and with which messages. Saved messages create their thread,
 * while the default thread is made up for the list whenever it has no row. The order depends on
 * update times, which have a resolution of one second, so the tests set those times with SQL
 * before they compare an order.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/chat_store.h"
#include "store/schema.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

// Gives the ids in the order the store lists them, so that one comparison covers both the members
// and the order.
std::vector<std::string> thread_ids() {
  std::vector<std::string> ids;
  const auto threads = get_all_chat_threads();
  EXPECT_TRUE(threads);
  for (const auto& thread : *threads) ids.push_back(thread.id);
  return ids;
}

// Returns nothing because the ASSERT macros only compile in a void function. A failure leaves this
// helper but not the test that called it.
void run_sql(const std::string& sql) {
  auto database = open_store();
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->execute(sql));
}

TEST(ChatStore, FreshStoreListsOnlyTheMadeUpDefaultThread) {
  TempHome home;
  EXPECT_TRUE(get_chat_history()->empty());
  const auto threads = get_all_chat_threads();
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 1U);
  const Json json = (*threads)[0];
  EXPECT_EQ(json["id"], "default-session");
  EXPECT_EQ(json["title"], "New chat");
  // The time is made from the clock, so only its 12-hour form can be checked.
  EXPECT_TRUE(std::regex_match(json["created_at"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d [AP]M)")));
  EXPECT_EQ(json.dump().find(R"({"id":"default-session","title":"New chat","created_at":")"), 0U);
  EXPECT_EQ(json["messages"], Json::array());
}

TEST(ChatStore, SavedMessagesGoToTheirThreadInOrder) {
  TempHome home;
  ASSERT_TRUE(save_message_in_thread("t1", "user", "hello"));
  // Differs from the default id only in case and has to become a thread of its own.
  ASSERT_TRUE(save_message_in_thread("Default-Session", "user", "case counts"));
  ASSERT_TRUE(save_message_in_thread("t1", "assistant", "[Ava] hi"));
  ASSERT_TRUE(save_message_in_thread("default-session", "user", "in the default thread"));
  // Written past the store's functions, since saving a message would also create its thread.
  run_sql("INSERT INTO messages (role, content, thread_id) VALUES ('user', 'orphan', 'no-row')");

  const auto history = get_chat_history();
  ASSERT_TRUE(history);
  // Four saved messages and the orphan: the history reads messages whether or not their thread has
  // a row.
  ASSERT_EQ(history->size(), 5U);
  EXPECT_EQ(Json((*history)[2]).dump(), R"({"role":"assistant","content":"[Ava] hi","thread_id":"t1"})");

  // The saves may straddle a second of the clock: the stored times are set so that the order is the
  // rule's, not the clock's. Same second: creation order. The stored default row stands in its place;
  // the orphan is nowhere.
  run_sql("UPDATE chat_threads SET updated_at = '2000-01-01 00:00:00'");
  const auto threads = get_all_chat_threads();
  ASSERT_TRUE(threads);
  ASSERT_EQ(thread_ids(), (std::vector<std::string>{"t1", "Default-Session", "default-session"}));
  EXPECT_EQ((*threads)[0].messages.size(), 2U);
  EXPECT_EQ((*threads)[0].messages[1].content, "[Ava] hi");
  EXPECT_EQ((*threads)[2].messages.size(), 1U);
  // A later second goes first.
  run_sql("UPDATE chat_threads SET updated_at = '2000-01-01 00:00:01' WHERE id = 'default-session'");
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"default-session", "t1", "Default-Session"}));
}

TEST(ChatStore, UpsertRenamesAndMovesToTheFrontKeepingCreatedAt) {
  TempHome home;
  ASSERT_TRUE(upsert_chat_thread("a", "First", "Mon 9:00"));
  ASSERT_TRUE(upsert_chat_thread("b", "Second", "Mon 9:05"));
  // Puts a one second behind b, so b is listed first and a later move of a can be seen.
  run_sql("UPDATE chat_threads SET updated_at = '2000-01-01 00:00:00' WHERE id = 'a'");
  run_sql("UPDATE chat_threads SET updated_at = '2000-01-01 00:00:01' WHERE id = 'b'");
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"default-session", "b", "a"}));
  ASSERT_TRUE(save_message_in_thread("a", "user", "new messages do not move a thread"));
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"default-session", "b", "a"}));

  // The row exists, so only the title and the update time change. The new time lies after the year
  // 2000 and lifts a above b.
  ASSERT_TRUE(upsert_chat_thread("a", "Renamed", "ignored"));
  const auto threads = get_all_chat_threads();
  ASSERT_TRUE(threads);
  // Index 1 is the front of the stored threads here, because the made-up default thread takes
  // index 0.
  EXPECT_EQ((*threads)[1].id, "a");
  EXPECT_EQ((*threads)[1].title, "Renamed");
  EXPECT_EQ((*threads)[1].created_at, "Mon 9:00");
}

TEST(ChatStore, DeleteAndClear) {
  TempHome home;
  ASSERT_TRUE(save_message_in_thread("a", "user", "1"));
  ASSERT_TRUE(save_message_in_thread("b", "user", "2"));
  ASSERT_TRUE(save_message_in_thread("default-session", "user", "3"));
  ASSERT_TRUE(delete_chat_thread("a"));
  // Deleting a thread that is not there counts as success.
  EXPECT_TRUE(delete_chat_thread("never-existed"));
  EXPECT_EQ(get_chat_history()->size(), 2U);
  ASSERT_TRUE(delete_chat_thread("default-session"));
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"default-session", "b"}));  // made up again, empty

  ASSERT_TRUE(clear_chat_history());
  EXPECT_TRUE(get_chat_history()->empty());
  const auto threads = get_all_chat_threads();
  ASSERT_TRUE(threads);
  // Clearing removes the messages but keeps the threads: b is still stored, and the default is
  // made up beside it.
  ASSERT_EQ(threads->size(), 2U);
  for (const auto& thread : *threads) EXPECT_TRUE(thread.messages.empty());
}

}  // namespace
}  // namespace quorvane::store
