// Failures of the store's writes through the real bridge: a write lock held by another connection, and
// a disk that is full from start-up (a small tmpfs in a mount namespace of the bridge's own). Nothing
// may be answered as done that was not stored, and the user is told what is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/schema.h"
#include "store/tasks.h"
#include "support/bridge_answers.h"
#include "support/bridge_session.h"
#include "support/full_disk_bridge.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::BridgeSession;
using testing::FullDiskBridge;
using testing::kDiskFull;
using testing::ok;
using testing::refusal;
using testing::TempDir;
using testing::TempHome;
namespace fs = std::filesystem;

// The value at `pointer`, or null.
Json member(const Json& value, const char* pointer) {
  const Json::json_pointer at(pointer);
  return value.contains(at) ? value[at] : Json();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_tree(const fs::path& root) {
  write_file(root / "a.md", "# Alpha\nfirst file\n");
  write_file(root / "src/b.py", "print('beta')\n");
  write_file(root / "docs/c.txt", "gamma notes\n");
}

Json index_call(const fs::path& root) { return Json{{"workspaceId", "tree"}, {"dirPath", root.string()}}; }

// Another connection holds the write lock until release(); the bridge's writers wait the busy timeout
// (5 s) and then fail with "database is locked".
class HeldWriteLock {
 public:
  HeldWriteLock() : database_(Database::open(store_database_path())) {
    if (database_) transaction_.emplace(*WriteTransaction::begin(*database_));
  }
  bool held() const { return transaction_.has_value(); }
  void release() { transaction_.reset(); }

 private:
  Result<Database> database_;
  std::optional<WriteTransaction> transaction_;
};

TEST(StoreFailures, AHeldWriteLockIsReportedAndNothingIsRecordedAsDone) {
  TempHome home;
  TempDir tree;
  write_tree(tree.path());
  BridgeSession bridge;
  ok(bridge.invoke("fetch_tasks"));  // the schema exists

  HeldWriteLock lock;
  ASSERT_TRUE(lock.held());
  EXPECT_EQ(refusal(bridge.invoke("ingest_document", Json{{"path", "/docs/report.pdf"}})), "database is locked");
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")), "[]");  // no note of a document that is not there
  EXPECT_EQ(refusal(bridge.invoke("index_directory_with_gitignore_cmd", index_call(tree.path()))),
            "Folder indexing stopped after 0 new documents: database is locked");
  lock.release();

  EXPECT_EQ(ok(bridge.invoke("index_directory_with_gitignore_cmd", index_call(tree.path()))), 3);
  EXPECT_EQ(ok(bridge.invoke("fetch_workspace_documents_cmd", Json{{"workspaceId", "default"}})).size(), 1U);
  EXPECT_EQ(ok(bridge.invoke("ingest_document", Json{{"path", "/docs/report.pdf"}})), true);
}

// One journal entry as stored.
std::string entry_line(std::string_view memory) {
  return dump_json(JsonMap{{"memory", memory}, {"timestamp", "2024-05-01T10:00:00+00:00"}}) + "\n";
}

constexpr size_t kPageBytes = 4096;  // tmpfs hands out whole pages

// "The disk is full: <data folder> has no room left (<cause>); free some space and try again."
void expect_disk_full(const Result<Json>& answer, const fs::path& data_dir, std::string_view what) {
  const std::string text = refusal(answer);
  EXPECT_TRUE(testing::says_disk_full(text, data_dir)) << what << ": " << text;
}

// The store of a data folder whose disk is full when the bridge starts. Reads need the index that WAL
// readers share, which an earlier run leaves beside the database with its room taken: with it, what is
// stored is read as usual; without it (the first start after a version that removed it), they say
// that the disk is full.
void check_start_on_a_full_disk(bool wal_files_left) {
  TempHome home;
  TempDir tree;
  write_tree(tree.path());
  ASSERT_TRUE(create_task("written before the disk filled"));
  // The journal ends 100 bytes before a page boundary, so that the next entry is cut inside the
  // two-byte character it holds there.
  const std::string opening = R"({"memory":")";
  const std::string memory = std::string(100 - opening.size() - 1, 'x') + "\u00e9 au lait";
  std::string journal = entry_line("first");
  const size_t padding = 2 * kPageBytes - 100 - journal.size() - entry_line("").size();
  journal += entry_line(std::string(padding, 'p'));
  ASSERT_EQ(journal.size() % kPageBytes, kPageBytes - 100);
  write_file(home.data_dir() / "quorvane_memory.json", journal);
  TempDir seed;
  fs::copy(home.data_dir(), seed.path(), fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(seed.path() / "quorvane_local.db-shm"));
  if (!wal_files_left) {
    fs::remove(seed.path() / "quorvane_local.db-shm");
    fs::remove(seed.path() / "quorvane_local.db-wal");
  }

  FullDiskBridge disk(home, seed.path());
  BridgeSession& bridge = disk.bridge();
  const fs::path data_dir = home.data_dir();

  // The page starts with several calls at once: they share the full disk without failing each other.
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        const auto listed = bridge.invoke("fetch_tasks");
        const std::string added = refusal(bridge.invoke("add_task_cmd", Json{{"text", "more"}}));
        const std::lock_guard lock(mutex);
        const bool read = wal_files_left ? listed && listed->size() == 4 : refusal(listed).starts_with(kDiskFull);
        if (!read) wrong.push_back("fetch_tasks: " + refusal(listed));
        if (!added.starts_with(kDiskFull)) wrong.push_back("add_task_cmd: " + added);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " calls, the first " << wrong.front();

  if (wal_files_left) {
    const Json tasks = ok(bridge.invoke("fetch_tasks"));
    EXPECT_EQ(tasks.size(), 4U);
    EXPECT_EQ(member(tasks, "/3/text"), "written before the disk filled");
    EXPECT_EQ(ok(bridge.invoke("fetch_indexed_documents")).size(), 1U);
    EXPECT_EQ(member(ok(bridge.invoke("fetch_chat_threads_cmd")), "/0/id"), "default-session");
  } else {
    for (const char* command : {"fetch_tasks", "fetch_indexed_documents", "fetch_chat_threads_cmd"}) {
      expect_disk_full(bridge.invoke(command), data_dir, command);
    }
  }
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")), journal);

  // Writes say that the disk is full, and nothing records as done what was not stored.
  expect_disk_full(bridge.invoke("add_task_cmd", Json{{"text", "more"}}), data_dir, "add_task_cmd");
  expect_disk_full(bridge.invoke("ingest_document", Json{{"path", "/docs/report.pdf"}}), data_dir, "ingest_document");
  const std::string indexed = refusal(bridge.invoke("index_directory_with_gitignore_cmd", index_call(tree.path())));
  // Without the index the documents already indexed cannot be listed, and indexing stops before it begins.
  const std::string stopped = wal_files_left ? "Folder indexing stopped after 0 new documents: " : "";
  EXPECT_TRUE(indexed.starts_with(stopped + std::string(kDiskFull))) << indexed;
  EXPECT_EQ(refusal(bridge.invoke("save_local_memory", Json{{"summary", memory}})),
            std::string(kDiskFull) + data_dir.string() +
                " has no room left (No space left on device (os error 28)); free some space and try again.");
  EXPECT_EQ(read_file(disk.seen("quorvane_memory.json")), journal);
  EXPECT_EQ(ok(bridge.invoke("read_local_memory")), journal);

  // Once there is room, everything goes on where it stopped.
  disk.free_space();
  EXPECT_EQ(ok(bridge.invoke("index_directory_with_gitignore_cmd", index_call(tree.path()))), 3);
  EXPECT_EQ(ok(bridge.invoke("add_task_cmd", Json{{"text", "more"}}))["text"], "more");
  EXPECT_EQ(ok(bridge.invoke("save_local_memory", Json{{"summary", "later"}})), nullptr);
  const std::string read = ok(bridge.invoke("read_local_memory"));
  EXPECT_TRUE(read.starts_with(journal + R"({"memory":"later",)")) << read;
  EXPECT_EQ(ok(bridge.invoke("fetch_workspace_documents_cmd", Json{{"workspaceId", "default"}})).size(), 1U);
}

TEST(StoreFailures, AFullDiskAtStartUpKeepsReadsAndSaysWhatIsWrong) {
  if (!FullDiskBridge::possible()) GTEST_SKIP() << "no mount namespace with tmpfs here (needs root or a user namespace)";
  for (const bool wal_files_left : {true, false}) {
    SCOPED_TRACE(wal_files_left ? "with the WAL files an earlier run left" : "without WAL files");
    check_start_on_a_full_disk(wal_files_left);
  }
}

TEST(StoreFailures, ANewDataFolderOnAFullDiskSaysTheDiskIsFull) {
  if (!FullDiskBridge::possible()) GTEST_SKIP() << "no mount namespace with tmpfs here (needs root or a user namespace)";
  TempHome home;
  fs::create_directories(home.data_dir());
  TempDir seed;
  FullDiskBridge disk(home, seed.path());
  for (const char* command : {"fetch_tasks", "fetch_calendar_events", "list_rag_workspaces_cmd"}) {
    expect_disk_full(disk.bridge().invoke(command), home.data_dir(), command);
  }
  disk.free_space();
  EXPECT_EQ(ok(disk.bridge().invoke("fetch_tasks")).size(), 3U);
}

}  // namespace
}  // namespace quorvane::store
