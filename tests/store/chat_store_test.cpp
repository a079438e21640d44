#include <gtest/gtest.h>

#include "store/chat_store.h"
#include "store/schema.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

TEST(ChatStore, SavedMessageCreatesItsThreadOnce) {
  TempHome home;
  ASSERT_TRUE(save_message_in_thread("t1", "user", "hello"));
  ASSERT_TRUE(save_message_in_thread("t1", "assistant", "[Ava] hi"));
  const auto history = get_chat_history();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2U);
  EXPECT_EQ((*history)[1].content, "[Ava] hi");
  const auto threads = get_all_chat_threads();
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 2U);
  EXPECT_EQ((*threads)[0].id, "default-session");
  EXPECT_EQ((*threads)[1].id, "t1");
  EXPECT_EQ((*threads)[1].title, "New chat");
  EXPECT_EQ((*threads)[1].messages.size(), 2U);
}

}  // namespace
}  // namespace quorvane::store
