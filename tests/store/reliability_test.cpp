// The store under concurrent use and sudden death, with real processes on a real database file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/process.h"
#include "store/chat_store.h"
#include "store/chunking.h"
#include "store/database.h"
#include "store/document_ingest.h"
#include "store/documents.h"
#include "store/retrieval.h"
#include "store/schema.h"
#include "store/tasks.h"
#include "store/workspaces.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace quorvane::store {
namespace {

using testing::BridgeSession;
using testing::TempDir;
using testing::TempHome;
namespace fs = std::filesystem;

// `count` files of about `bytes` bytes of varied text.
void write_tree(const fs::path& root, int count, size_t bytes) {
  // The index keeps names unique and the remainder spreads them over seven folders: file 9 becomes
  // dir2/file9.md, and no file overwrites another.
  for (int i = 0; i < count; ++i) {
    const fs::path path = root / ("dir" + std::to_string(i % 7)) / ("file" + std::to_string(i) + ".md");
    fs::create_directories(path.parent_path());
    std::string text = "# File " + std::to_string(i) + "\n";
    // The size is tested before a line is added, so a file ends at or slightly past `bytes`, by
    // less than one line.
    for (size_t line = 0; text.size() < bytes; ++line) {
      text += "Line " + std::to_string(line) + " of file " + std::to_string(i) + ": signing keys rotate monthly.\n";
    }
    std::ofstream(path) << text;
  }
}

// Each call opens a connection of its own, and a failure at any step counts as 0. Callers can
// therefore poll it while another process is still writing, and read an error as "nothing there
// yet".
int64_t documents_in(const std::string& workspace) {
  auto database = Database::open(store_database_path());
  if (!database) return 0;
  auto statement = database->prepare("SELECT COUNT(*) FROM indexed_documents WHERE workspace_id = ?1");
  if (!statement) return 0;
  statement->bind_all(std::string_view(workspace));
  return statement->step().value_or(false) ? statement->integer(0).value_or(0) : 0;
}

TEST(StoreReliability, ParallelCommandsDuringFolderIngestionAreNeverLocked) {
  TempHome home;
  TempDir tree;
  write_tree(tree.path(), 120, 60000);
  ASSERT_TRUE(get_all_tasks());  // the schema exists before the race begins

  BridgeSession ingesting;
  std::atomic<bool> done{false};
  // A placeholder that the ingestion thread overwrites. It has no lock, so it may be read only
  // after that thread is joined.
  Result<Json> indexed = fail("not run");
  std::thread ingestion([&] {
    indexed = ingesting.invoke("index_directory_with_gitignore_cmd",
                               Json{{"workspaceId", "bulk"}, {"dirPath", tree.path().string()}});
    // Set whatever the outcome, so that a refused ingestion also ends the workers' loops.
    done = true;
  });

  // Eight kinds of store work, each on its own thread, in this process and through a second bridge.
  BridgeSession other;
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  const auto record = [&](const std::string& what, const std::string& error) {
    const std::lock_guard lock(errors_mutex);
    errors.push_back(what + ": " + error);
  };
  // Each job gets its round number. Where a job must not touch the final count it stays out of the
  // "bulk" workspace, and the upsert reuses three thread ids so that it meets rows that already
  // exist.
  std::vector<std::function<void(int)>> work = {
      [&](int i) { if (auto r = create_task("task " + std::to_string(i)); !r) record("task", r.error()); },
      [&](int i) { if (auto r = save_message_in_thread("t", "user", std::to_string(i)); !r) record("message", r.error()); },
      [&](int i) { if (auto r = upsert_chat_thread("u" + std::to_string(i % 3), "T", "now"); !r) record("upsert", r.error()); },
      [&](int) { if (auto r = get_all_chat_threads(); !r) record("threads", r.error()); },
      [&](int) { if (auto r = query_rag_workspace("bulk", "signing keys", 4); !r) record("query", r.error()); },
      [&](int i) {
        // The document is deleted by the id just returned, so each round writes twice and "side"
        // does not keep growing.
        auto r = ingest_workspace_document("side", "n" + std::to_string(i), "some side text to embed", std::nullopt);
        if (!r) record("ingest", r.error());
        else if (auto d = delete_indexed_document_by_id(r->id); !d) record("delete", d.error());
      },
      [&](int) { if (auto r = list_rag_workspaces(); !r) record("workspaces", r.error()); },
      [&](int i) {
        auto r = other.invoke("add_calendar_event_cmd", Json{{"day", 1 + i % 28}, {"text", "event"}});
        if (!r) record("bridge event", r.error());
      },
  };
  // The work starts once the ingestion is visibly under way and goes on until it ends (at least five
  // rounds each, however quickly a fast machine finishes the folder).
  ASSERT_TRUE(testing::eventually([&] { return done || documents_in("bulk") > 0; }));
  std::vector<std::thread> workers;
  for (auto& job : work) {
    workers.emplace_back([&, job] {
      // With `done` set during round 2, rounds 3 and 4 still run; while the ingestion lasts there
      // is no upper limit.
      for (int i = 0; !done || i < 5; ++i) job(i);
    });
  }
  // The ingestion is joined first: it makes `indexed` readable, and by then `done` is set, which
  // lets the workers finish.
  ingestion.join();
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(indexed) << indexed.error();
  EXPECT_EQ(*indexed, 120);
  // The message is evaluated only when the expectation fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(StoreReliability, KilledIngestionLeavesOnlyWholeDocuments) {
  TempHome home;
  TempDir tree;
  write_tree(tree.path(), 120, 100000);
  ASSERT_TRUE(get_all_tasks());

  ProcessOptions options;
  options.argv = {QUORVANE_BRIDGE_PATH, "index_directory_with_gitignore_cmd",
                  dump_json(Json{{"workspaceId", "k"}, {"dirPath", tree.path().string()}})};
  // Nobody reads the child's answer here; progress is watched in the database instead.
  options.stdout_mode = Stdio::Null;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  // Waiting also ends when the child exits early, so a failed start does not use up the whole
  // timeout. The result is ignored because the checks below tell the cases apart.
  testing::eventually([&] { return documents_in("k") >= 10 || child->try_wait().has_value(); });
  child->kill_tree();
  const ExitStatus status = child->wait();
  // A killed process has not exited by itself. If it had, the rest of the test would prove nothing
  // about interruption.
  EXPECT_FALSE(status.exited) << "the ingestion ended before it could be killed";

  {
    auto database = Database::open(store_database_path());
    ASSERT_TRUE(database);
    auto check = database->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->step().value_or(false));
    EXPECT_EQ(check->text(0), "ok");
  }
  const auto documents = get_indexed_documents_by_workspace("k");
  ASSERT_TRUE(documents);
  // The lower bound shows that documents seen before the kill are still there, the upper bound
  // that the kill came before the folder was finished.
  EXPECT_GE(documents->size(), 10U);
  EXPECT_LT(documents->size(), 120U);
  for (const auto& document : *documents) {
    std::ifstream file(document.path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The expected number is worked out again from the file, with the same 100000 limit;
    // write_tree makes files slightly longer than that. A document stored with part of its chunk
    // count would differ.
    EXPECT_EQ(document.chunk_count, static_cast<int64_t>(cut_chunks(first_characters(text, 100000)).size()))
        << document.name;
  }
  // Nothing is lost: the next call adds exactly the files that were not stored.
  const size_t stored = documents->size();
  BridgeSession bridge;
  auto rest = bridge.invoke("index_directory_with_gitignore_cmd", Json{{"workspaceId", "k"}, {"dirPath", tree.path().string()}});
  ASSERT_TRUE(rest) << rest.error();
  // With 37 documents stored before the kill, for example, the second run must answer 83. A higher
  // answer would mean that stored files were added again.
  EXPECT_EQ(rest->get<size_t>(), 120 - stored);
}

}  // namespace
}  // namespace quorvane::store
