// The store's commands through the real quorvane-bridge process, as the page calls them.
#include <gtest/gtest.h>

#include <fstream>

#include "store/schema.h"
#include "support/bridge_answers.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::BridgeSession;
using testing::ok;
using testing::TempDir;
using testing::TempHome;

// TempHome is declared first so that it is in place before the session exists and is removed only
// after it. The later tests keep the same order.
TEST(StoreBridge, TasksCalendarAndChat) {
  TempHome home;
  BridgeSession bridge;
  // Comparing the dumped text, not the parsed value, also fixes the order of the keys. A fresh
  // store starts with these three tasks, so the next one gets id 4.
  EXPECT_EQ(dump_json(ok(bridge.invoke("fetch_tasks"))),
            R"([{"id":1,"text":"Review AI-drafted email to accountant","completed":false},)"
            R"({"id":2,"text":"Read personalized summary on TSLA earnings","completed":false},)"
            R"({"id":3,"text":"Approve weekly budget report","completed":true}])");
  EXPECT_EQ(dump_json(ok(bridge.invoke("add_task_cmd", Json{{"text", "Ship it"}}))),
            R"({"id":4,"text":"Ship it","completed":false})");
  // The answer is the state after the switch: task 4 was open and is now completed.
  EXPECT_EQ(ok(bridge.invoke("toggle_task_cmd", Json{{"id", 4}})), true);
  // An id without a row is an error, not a silent success.
  EXPECT_EQ(bridge.invoke("toggle_task_cmd", Json{{"id", 40}}).error(), "Query returned no rows");
  EXPECT_EQ(ok(bridge.invoke("delete_task_cmd", Json{{"id", 4}})), nullptr);
  EXPECT_EQ(dump_json(ok(bridge.invoke("add_calendar_event_cmd", Json{{"day", 3}, {"text", "Dentist"}}))),
            R"({"id":3,"day":3,"text":"Dentist"})");
  // The event added last is expected first, so the list does not simply follow the order of
  // insertion.
  EXPECT_EQ(ok(bridge.invoke("fetch_calendar_events"))[0]["text"], "Dentist");
  EXPECT_EQ(ok(bridge.invoke("delete_calendar_event_cmd", Json{{"id", 3}})), nullptr);

  // No thread t1 exists yet: saving the message creates it, and the thread list below shows it
  // with the title "New chat".
  EXPECT_EQ(ok(bridge.invoke("save_chat_message_cmd", Json{{"threadId", "t1"}, {"role", "user"}, {"content", "hi"}})),
            nullptr);
  EXPECT_EQ(ok(bridge.invoke("upsert_chat_thread_cmd", Json{{"id", "t2"}, {"title", "Plans"}, {"createdAt", "today"}})),
            nullptr);
  EXPECT_EQ(dump_json(ok(bridge.invoke("fetch_chat_history"))), R"([{"role":"user","content":"hi","thread_id":"t1"}])");
  // Both threads in one second of the clock, whenever the test runs: then creation order decides.
  auto database = open_store();
  // The test opens the same store beside the running bridge, because the update times cannot be
  // set through the commands used here.
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->execute("UPDATE chat_threads SET updated_at = '2000-01-01 00:00:00'"));
  const Json threads = ok(bridge.invoke("fetch_chat_threads_cmd"));
  // Two stored threads and the default one, which is listed although nothing was saved to it.
  ASSERT_EQ(threads.size(), 3U);
  EXPECT_EQ(threads[0]["id"], "default-session");
  // The creation time of t1 comes from the clock, so it is taken from the answer itself;
  // everything around it is compared exactly. For t2 the caller's "today" is kept as it was sent.
  EXPECT_EQ(dump_json(threads[1]), R"({"id":"t1","title":"New chat","created_at":")" +
                                       threads[1]["created_at"].get<std::string>() +
                                       R"(","messages":[{"role":"user","content":"hi","thread_id":"t1"}]})");
  EXPECT_EQ(dump_json(threads[2]), R"({"id":"t2","title":"Plans","created_at":"today","messages":[]})");
  EXPECT_EQ(ok(bridge.invoke("delete_chat_thread_cmd", Json{{"id", "t2"}})), nullptr);
  EXPECT_EQ(ok(bridge.invoke("clear_chat_history")), nullptr);
  EXPECT_EQ(ok(bridge.invoke("fetch_chat_history")), Json::array());
}

TEST(StoreBridge, MemoryJournal) {
  TempHome home;
  BridgeSession bridge;
  // The answer is a string holding JSON text, not a JSON array, which is why it is compared with a
  // string.
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")), "[]");
  EXPECT_EQ(ok(bridge.invoke("save_local_memory", Json{{"summary", "likes tea"}})), nullptr);
  // Position 0 makes this a check of the beginning only, since the timestamp that follows changes
  // with each run.
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")).get<std::string>().find(R"({"memory":"likes tea","timestamp":")"), 0U);
  EXPECT_EQ(ok(bridge.invoke("clear_local_memory")), nullptr);
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")), "");
  const auto lines = bridge.other_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "System: Purging local RAG memory database."), lines.end());
}

TEST(StoreBridge, KnowledgeBase) {
  TempHome home;
  TempDir folder;
  // Both files are shorter than one chunk, so each adds one document and one possible hit.
  std::ofstream(folder.path() / "keys.md") << "# Key rotation\nRotate the signing keys every month.\n";
  std::ofstream(folder.path() / "notes.txt") << "Lunch menu for Friday.\n";
  BridgeSession bridge;

  EXPECT_EQ(dump_json(ok(bridge.invoke("create_rag_workspace_cmd",
                                       Json{{"id", "eng"}, {"name", "Engineering"}, {"description", "Docs"}}))),
            R"({"id":"eng","name":"Engineering","description":"Docs","doc_count":0})");
  // The answer is the number of files indexed.
  EXPECT_EQ(ok(bridge.invoke("index_directory_with_gitignore_cmd",
                             Json{{"workspaceId", "eng"}, {"dirPath", folder.path().string()}})),
            2);
  EXPECT_EQ(bridge.invoke("index_directory_with_gitignore_cmd", Json{{"workspaceId", "eng"}, {"dirPath", "/no/such"}})
                .error(),
            "Directory does not exist: /no/such");
  const Json added = ok(bridge.invoke("ingest_workspace_document_cmd",
                                      Json{{"workspaceId", "eng"}, {"name", "policy.txt"}, {"content", "Key policy\nKeys expire."}}));
  EXPECT_EQ(added["summary"], "Key policy");
  // 10 bytes for the first line, 1 for the line break and 12 for the second line. The summary is
  // the first line alone.
  EXPECT_EQ(added["size_bytes"], 23);
  EXPECT_EQ(added["chunk_count"], 1);

  const Json hits = ok(bridge.invoke("query_rag_workspace_cmd", Json{{"workspaceId", "eng"}, {"query", "signing keys"}}));
  // Each of the three documents has one chunk and all of them come back, even the lunch menu: the
  // query ranks chunks and does not drop the unrelated ones.
  ASSERT_EQ(hits.size(), 3U);
  EXPECT_EQ(hits[0]["doc_name"], "keys.md");
  // The line break at the end of the file is gone, because chunks are trimmed at their ends; the
  // one inside stays.
  EXPECT_EQ(hits[0]["content"], "# Key rotation\nRotate the signing keys every month.");
  // These two searches fix the order of the keys without depending on the generated ids.
  EXPECT_EQ(dump_json(hits[0]).find(R"({"chunk_id":)"), 0U);
  EXPECT_NE(dump_json(hits[0]).find(R"(,"chunk_index":0,"content":)"), std::string::npos);
  EXPECT_TRUE(hits[0]["score"].is_number_float());
  EXPECT_EQ(ok(bridge.invoke("query_rag_workspace_cmd",
                             Json{{"workspaceId", "eng"}, {"query", "signing keys"}, {"topK", 1}}))
                .size(),
            1U);
  // A topK of 0 is taken at its word and gives no hits; it does not mean "no limit".
  EXPECT_EQ(ok(bridge.invoke("query_rag_workspace_cmd", Json{{"workspaceId", "eng"}, {"query", "x"}, {"topK", 0}})),
            Json::array());

  const Json documents = ok(bridge.invoke("fetch_workspace_documents_cmd", Json{{"workspaceId", "eng"}}));
  ASSERT_EQ(documents.size(), 3U);
  // Newest first: policy.txt was added after the folder was indexed.
  EXPECT_EQ(documents[0]["name"], "policy.txt");
  const Json workspaces = ok(bridge.invoke("list_rag_workspaces_cmd"));
  // Three workspaces come with a fresh store, and the new one is listed after them. Its doc_count
  // has grown from 0 to 3, two from the folder and one added directly.
  ASSERT_EQ(workspaces.size(), 4U);
  EXPECT_EQ(dump_json(workspaces[3]), R"({"id":"eng","name":"Engineering","description":"Docs","doc_count":3})");

  const Json data = ok(bridge.invoke("ingest_document_data", Json{{"name", "memo.txt"}, {"content", "Quarterly memo"}}));
  EXPECT_EQ(data["summary"], "Ingested 'memo.txt': Quarterly memo");
  // No workspace is named in this command, so the document goes to "default".
  EXPECT_EQ(data["workspace_id"], "default");
  // The test never creates this file; the command still answers true and lists the document under
  // the last part of its path.
  EXPECT_EQ(ok(bridge.invoke("ingest_document", Json{{"path", "/tmp/none/paper.pdf"}})), true);
  const Json all = ok(bridge.invoke("fetch_indexed_documents"));
  EXPECT_EQ(all.size(), 6U);  // 3 + memo + paper + the seed document
  EXPECT_EQ(all[0]["name"], "paper.pdf");
  // The id is read from the listing, so the test does not depend on how ids are made.
  EXPECT_EQ(ok(bridge.invoke("delete_indexed_document_cmd", Json{{"id", all[0]["id"]}})), nullptr);
  EXPECT_EQ(ok(bridge.invoke("fetch_indexed_documents")).size(), 5U);

  const auto lines = bridge.other_lines();
  // 14 is the length of "Quarterly memo" in bytes.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Ingesting document data 'memo.txt' (14 bytes)..."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Ingesting document at /tmp/none/paper.pdf into local vector store..."),
            lines.end());
}

}  // namespace
}  // namespace quorvane::store
