// What one store command may store, through the real bridge: every text has a bound past which the
// call is refused before anything is written, and calendar days are days of the month.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "store/input_bounds.h"
#include "support/bridge_answers.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::BridgeSession;
using testing::ok;
using testing::refusal;
using testing::TempDir;
using testing::TempHome;

// Builds the expected refusal for a text exactly one byte over its limit; the size in the message
// is limit + 1, so it does not fit longer texts.
std::string too_long(std::string_view what, size_t limit) {
  return std::string(what) + " is too long: " + std::to_string(limit + 1) + " bytes, at most " +
         std::to_string(limit) + " are accepted.";
}

TEST(StoreCommandBounds, TextsPastTheirBoundAreRefusedAndNothingIsStored) {
  TempHome home;
  TempDir folder;
  BridgeSession bridge;
  // Each text is one byte over one of the three bounds: names, notes and long texts. A bound that
  // is off by one would let it through.
  const std::string name(kMaxNameBytes + 1, 'n');
  const std::string note(kMaxNoteBytes + 1, 't');
  const std::string text(kMaxTextBytes + 1, 'c');
  const std::string dir = folder.path().string();
  struct Case {
    const char* command;
    Json arguments;
    std::string error;
  };
  // In each case one argument is too long and the others are short, so the message shows which
  // argument was checked. Commands with several texts appear once for each of them, and one left
  // out here would go unnoticed.
  const std::vector<Case> cases = {
      {"add_task_cmd", {{"text", note}}, too_long("The task text", kMaxNoteBytes)},
      {"add_calendar_event_cmd", {{"day", 3}, {"text", note}}, too_long("The event text", kMaxNoteBytes)},
      {"save_local_memory", {{"summary", text}}, too_long("The memory", kMaxTextBytes)},
      {"upsert_chat_thread_cmd", {{"id", name}, {"title", "t"}, {"createdAt", "now"}},
       too_long("The thread id", kMaxNameBytes)},
      {"upsert_chat_thread_cmd", {{"id", "t"}, {"title", name}, {"createdAt", "now"}},
       too_long("The thread title", kMaxNameBytes)},
      {"upsert_chat_thread_cmd", {{"id", "t"}, {"title", "t"}, {"createdAt", name}},
       too_long("The thread's creation time", kMaxNameBytes)},
      {"save_chat_message_cmd", {{"threadId", name}, {"role", "user"}, {"content", "hi"}},
       too_long("The thread id", kMaxNameBytes)},
      {"save_chat_message_cmd", {{"threadId", "t"}, {"role", name}, {"content", "hi"}},
       too_long("The role", kMaxNameBytes)},
      {"save_chat_message_cmd", {{"threadId", "t"}, {"role", "user"}, {"content", text}},
       too_long("The message", kMaxTextBytes)},
      {"ingest_document", {{"path", name}}, too_long("The path", kMaxNameBytes)},
      {"ingest_document_data", {{"name", name}, {"content", "x"}}, too_long("The document name", kMaxNameBytes)},
      {"ingest_document_data", {{"name", "n"}, {"content", text}}, too_long("The document content", kMaxTextBytes)},
      {"create_rag_workspace_cmd", {{"id", name}, {"name", "n"}, {"description", ""}},
       too_long("The workspace id", kMaxNameBytes)},
      {"create_rag_workspace_cmd", {{"id", "w"}, {"name", name}, {"description", ""}},
       too_long("The workspace name", kMaxNameBytes)},
      {"create_rag_workspace_cmd", {{"id", "w"}, {"name", "n"}, {"description", note}},
       too_long("The workspace description", kMaxNoteBytes)},
      {"ingest_workspace_document_cmd", {{"workspaceId", name}, {"name", "n"}, {"content", "x"}},
       too_long("The workspace id", kMaxNameBytes)},
      {"ingest_workspace_document_cmd", {{"workspaceId", "w"}, {"name", name}, {"content", "x"}},
       too_long("The document name", kMaxNameBytes)},
      {"ingest_workspace_document_cmd", {{"workspaceId", "w"}, {"name", "n"}, {"content", text}},
       too_long("The document content", kMaxTextBytes)},
      {"index_directory_with_gitignore_cmd", {{"workspaceId", name}, {"dirPath", dir}},
       too_long("The workspace id", kMaxNameBytes)},
      {"index_directory_with_gitignore_cmd", {{"workspaceId", "w"}, {"dirPath", name}},
       too_long("The folder path", kMaxNameBytes)},
  };
  // EXPECT rather than ASSERT, so one wrong answer does not hide the remaining cases.
  for (const Case& c : cases) EXPECT_EQ(refusal(bridge.invoke(c.command, c.arguments)), c.error) << c.command;
  // The numbers up to the workspaces are those of a fresh store: 3 tasks, 2 events, 1 document and
  // 3 workspaces. They have to be read before the accepted calls below, which add documents.
  EXPECT_EQ(ok(bridge.invoke("fetch_tasks")).size(), 3U);
  EXPECT_EQ(ok(bridge.invoke("fetch_calendar_events")).size(), 2U);
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")), "[]");
  EXPECT_EQ(ok(bridge.invoke("fetch_chat_history")), Json::array());
  // The one thread is the default, which is listed even when no thread is stored. A refused call
  // that still wrote its thread would make it two.
  EXPECT_EQ(ok(bridge.invoke("fetch_chat_threads_cmd")).size(), 1U);
  EXPECT_EQ(ok(bridge.invoke("fetch_indexed_documents")).size(), 1U);
  EXPECT_EQ(ok(bridge.invoke("list_rag_workspaces_cmd")).size(), 3U);

  // At the bound, names are stored whole.
  const std::string longest(kMaxNameBytes, 'n');
  // No command has created this workspace; the document is accepted all the same, and the answer
  // has to repeat both names without shortening them.
  const Json stored = ok(bridge.invoke("ingest_workspace_document_cmd",
                                       Json{{"workspaceId", longest}, {"name", longest}, {"content", "some text"}}));
  EXPECT_EQ(stored["name"], longest);
  EXPECT_EQ(stored["workspace_id"], longest);
  // The slash counts towards the bound: 1 + (kMaxNameBytes - 1) bytes is exactly the longest path
  // accepted.
  EXPECT_EQ(ok(bridge.invoke("ingest_document", Json{{"path", "/" + std::string(kMaxNameBytes - 1, 'p')}})), true);
}

TEST(StoreCommandBounds, CalendarDaysAreDaysOfTheMonth) {
  TempHome home;
  BridgeSession bridge;
  // The values just outside both ends of the range, and the two extremes of the type. The braces
  // give all of them one type, which the list needs.
  for (const int64_t day : {int64_t{-1}, int64_t{0}, int64_t{32}, std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min()}) {
    // The refusal has to repeat the number as it was sent. If the largest value were cut to 32
    // bits on the way, it would show up here as -1.
    EXPECT_EQ(refusal(bridge.invoke("add_calendar_event_cmd", Json{{"day", day}, {"text", "x"}})),
              "The day " + std::to_string(day) + " is not in the calendar: days of the month run from 1 to 31.");
  }
  // Still the two events of a fresh store, so none of the refused days was written.
  EXPECT_EQ(ok(bridge.invoke("fetch_calendar_events")).size(), 2U);
  // Both ends of the range are accepted. The command takes no month, so 31 is valid whatever the
  // month.
  for (const int64_t day : {1, 31}) {
    EXPECT_EQ(ok(bridge.invoke("add_calendar_event_cmd", Json{{"day", day}, {"text", "x"}}))["day"], day);
  }
}

}  // namespace
}  // namespace quorvane::store
