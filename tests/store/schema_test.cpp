// The database file, its schema, migrations and seed rows.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "store/calendar_events.h"
#include "store/chat_store.h"
#include "store/database.h"
#include "store/documents.h"
#include "store/schema.h"
#include "store/tasks.h"
#include "store/workspaces.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

// Runs `sql` on a direct connection instead of a store operation and returns the first column of
// its first row, or -1 if that holds no integer. The query must yield a row, as COUNT(*) does even
// for an empty table.
int64_t count_of(const std::string& sql) {
  auto database = Database::open(store_database_path());
  EXPECT_TRUE(database);
  auto statement = database->prepare(sql);
  EXPECT_TRUE(statement) << statement.error();
  EXPECT_TRUE(statement->step().value_or(false));
  return statement->integer(0).value_or(-1);
}

// A database file made by hand before the store first looks at it.
void create_database_with(const TempHome& home, std::initializer_list<const char*> statements) {
  // The folder has to exist before the open, since SQLite creates a missing file but not a missing
  // directory.
  std::filesystem::create_directories(home.data_dir());
  auto database = Database::open(store_database_path());
  ASSERT_TRUE(database);
  // A failed assertion returns from this helper only, not from the test that called it, and it
  // needs a void function.
  for (const char* sql : statements) ASSERT_TRUE(database->execute(sql)) << sql;
}

TEST(StoreSchema, FirstUseCreatesSchemaAndSeedsOnce) {
  TempHome home;
  // This read is the first store call in a new home, so it has to create the file, the tables and
  // the seeds before it can answer.
  const auto tasks = get_all_tasks();
  ASSERT_TRUE(tasks) << tasks.error();
  ASSERT_EQ(tasks->size(), 3U);
  // Comparing the serialised text pins field names, their order and the boolean form as well as
  // the values.
  EXPECT_EQ(Json(*tasks).dump(),
            R"([{"id":1,"text":"Review AI-drafted email to accountant","completed":false},)"
            R"({"id":2,"text":"Read personalized summary on TSLA earnings","completed":false},)"
            R"({"id":3,"text":"Approve weekly budget report","completed":true}])");
  EXPECT_EQ(Json(*get_all_calendar_events()).dump(),
            R"([{"id":1,"day":15,"text":"Strategy Sync"},{"id":2,"day":22,"text":"Server Update"}])");
  const auto workspaces = list_rag_workspaces();
  ASSERT_TRUE(workspaces);
  ASSERT_EQ(workspaces->size(), 3U);
  EXPECT_EQ((*workspaces)[0].id, "default");
  // The one document counted here is the seeded one, checked below as belonging to "default".
  EXPECT_EQ((*workspaces)[0].doc_count, 1);
  EXPECT_EQ((*workspaces)[1].id, "coding");
  EXPECT_EQ((*workspaces)[2].id, "private-docs");
  EXPECT_EQ((*workspaces)[2].description, "Sensitive tax, legal, and confidential documents (100% offline)");
  const auto documents = get_indexed_documents_by_workspace(std::nullopt);
  ASSERT_TRUE(documents);
  ASSERT_EQ(documents->size(), 1U);
  EXPECT_EQ((*documents)[0].name, "Quorvane_Whitepaper_v2.pdf");
  EXPECT_EQ((*documents)[0].size_bytes, 1258291);
  EXPECT_EQ((*documents)[0].chunk_count, 0);
  EXPECT_EQ((*documents)[0].workspace_id, "default");

  // A second initialisation changes nothing; emptied tables stay empty while the file exists.
  ASSERT_TRUE(init_db());
  // Seeding a second time would have made this 6.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM tasks"), 3);
  for (const auto& task : *tasks) ASSERT_TRUE(delete_task_by_id(task.id));
  // This read goes through the store again, so it would show the seeds if an empty table alone
  // were enough to bring them back.
  EXPECT_TRUE(get_all_tasks()->empty());
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM rag_workspaces"), 3);

  // The database keeps a write-ahead log so readers never block the writer.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);

  // Removing the file brings the seeds back at the next operation.
  std::filesystem::remove(store_database_path());
  // The write-ahead log and its shared index belong to the removed database. Left behind, they
  // could be taken for those of the new file. Removing a file that is not there is no error.
  std::filesystem::remove(store_database_path().string() + "-wal");
  std::filesystem::remove(store_database_path().string() + "-shm");
  const auto created = create_task("first of a new file");
  ASSERT_TRUE(created);
  // The three seeds are inserted before the new row and take ids 1 to 3.
  EXPECT_EQ(created->id, 4);
}

TEST(StoreSchema, SeedsOnlyEmptyTables) {
  TempHome home;
  // Only `tasks` exists beforehand, with one row of its own. Initialisation must leave that row
  // alone, yet still create and seed the other tables.
  create_database_with(home, {"CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, "
                              "completed BOOLEAN NOT NULL DEFAULT 0, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)",
                              "INSERT INTO tasks (text) VALUES ('mine')"});
  ASSERT_TRUE(init_db());
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM tasks"), 1);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM calendar_events"), 2);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM indexed_documents"), 1);
}

TEST(StoreSchema, OlderLayoutsGainTheirColumns) {
  TempHome home;
  // This layout has no thread_id column and no table of threads.
  create_database_with(home, {"CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, role TEXT NOT NULL, "
                              "content TEXT NOT NULL, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)",
                              "INSERT INTO messages (role, content) VALUES ('user', 'from before threads')"});
  // The file exists, so no initialisation runs; the chat operations add what they need themselves.
  const auto history = get_chat_history();
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1U);
  // The old row names no thread, so it is read as part of the default one.
  EXPECT_EQ((*history)[0].thread_id, "default-session");
  const auto threads = get_all_chat_threads();
  ASSERT_TRUE(threads) << threads.error();
  ASSERT_EQ(threads->size(), 1U);
  // The thread list must also attach the old message to that thread, not just show the thread
  // itself.
  EXPECT_EQ((*threads)[0].messages.size(), 1U);
  // Tables the file never had stay missing: the engine's own text reaches the caller.
  EXPECT_EQ(get_all_tasks().error(), "no such table: tasks");
}

TEST(StoreSchema, UnopenableDatabaseReportsThePath) {
  TempHome home;
  // A plain file in the directory's place makes every path below it impossible to open. The
  // temporary stream closes at the end of the statement.
  std::ofstream(home.data_dir()) << "a file where the data directory should be";
  const std::string expected = "unable to open database file: " + store_database_path().string();
  // A read, a write and a workspace listing must all give the same text, path included.
  EXPECT_EQ(get_all_tasks().error(), expected);
  EXPECT_EQ(create_task("x").error(), expected);
  EXPECT_EQ(list_rag_workspaces().error(), expected);
}

TEST(StoreSchema, ConcurrentFirstUsesSeedOnce) {
  TempHome home;
  std::vector<std::thread> threads;
  // Each thread writes only to the slot of its own index, and the slots are read after the joins,
  // so no mutex is needed. An empty string means success.
  std::vector<std::string> errors(8);
  for (size_t i = 0; i < errors.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      // Four threads start with tasks and four with workspaces, so the race to initialise runs
      // between different operations and not just between equal ones.
      if (i % 2 == 0) {
        if (auto tasks = get_all_tasks(); !tasks) errors[i] = tasks.error();
      } else {
        if (auto workspaces = list_rag_workspaces(); !workspaces) errors[i] = workspaces.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  // Two threads that both seeded would leave 6 tasks, 4 events and 2 documents.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM tasks"), 3);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM calendar_events"), 2);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM indexed_documents"), 1);
}

TEST(StoreSchema, EmptyFileIsInitialised) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  // Opening and closing the stream leaves a file of zero bytes. It exists but has no tables, and
  // unlike a file with an older layout it must still get the schema and the seeds.
  std::ofstream(store_database_path()).close();
  const auto tasks = get_all_tasks();
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(tasks->size(), 3U);
}

}  // namespace
}  // namespace quorvane::store
