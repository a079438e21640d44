// The index file kept beside the database for large workspaces: a new process starts from it and
// catches up with what changed, and a file that is damaged or belongs to another database is removed
// and never used. Every answer is held against the plain scan (ids and score bits).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/process.h"
#include "common/process_end.h"
#include "common/whole_file.h"
#include "store/database.h"
#include "store/documents.h"
#include "store/ingestion.h"
#include "store/retrieval.h"
#include "store/retrieval_scan.h"
#include "store/schema.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace quorvane::store {
namespace {

namespace fs = std::filesystem;

class IndexFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    wait_for_index_refreshes();
    drop_retrieval_indexes();
  }

  // Prose from a small vocabulary, `words` long.
  std::string text(size_t words) {
    static const std::vector<std::string> vocabulary = {
        "Key",   "keys",  "signing", "vault", "rotate", "server", "budget", "report", "alpha", "beta", "gamma",
        "delta", "caf\u00e9", "\u03b4\u03c1\u03cc\u03bc\u03bf\u03c2", "2024", "x",      "the",    "of",     "build",
        "token", "policy", "month",  "ROTATE", "node",  "mesh",  "ledger", "quarterly", "review", "audit"};
    static const std::vector<std::string> separators = {" ", " ", " ", ", ", ". ", "\n", " - "};
    std::string result;
    for (size_t i = 0; i < words; ++i) {
      result += vocabulary[random_() % vocabulary.size()];
      result += separators[random_() % separators.size()];
    }
    return result;
  }

  // Documents in `workspace` adding up to at least `chunks` chunks; answers their ids. Their texts are
  // kept in `texts_`.
  std::vector<int64_t> fill(const std::string& workspace, size_t chunks) {
    std::vector<int64_t> ids;
    for (size_t stored = 0; stored < chunks;) {
      texts_.push_back(text(9000));
      auto document = add_indexed_document_in_workspace({workspace, "doc", "doc", 1, "s", texts_.back()});
      EXPECT_TRUE(document) << document.error();
      if (!document) break;
      ids.push_back(document->id);
      stored += static_cast<size_t>(document->chunk_count);
    }
    return ids;
  }

  static std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::vector<fs::path> index_files() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(home_.data_dir() / "retrieval-index", ignored)) {
      files.push_back(entry.path());
    }
    return files;
  }

  static size_t chunk_count(const std::string& workspace) {
    auto database = open_store();
    auto count = database->prepare("SELECT COUNT(*) FROM rag_chunks WHERE workspace_id = ?1");
    count->bind_all(std::string_view(workspace));
    (void)count->step();
    return static_cast<size_t>(count->integer(0).value_or(0));
  }

  // Queries answered from the index equal the plain scan. (The scan's answer for a smaller k is a
  // prefix of its answer for a larger one: a stable sort, then the cut.)
  static void expect_scan_answers(const std::string& workspace, const std::string& context) {
    auto database = open_store();
    ASSERT_TRUE(database);
    for (const std::string query : {"signing keys", "rotate the vault", "caf\u00e9 audit", "x", "", "quarterly review of the ledger"}) {
      const auto scanned = rank_workspace_by_scan(*database, workspace, query, 50);
      ASSERT_TRUE(scanned) << context;
      for (const uint64_t top_k : {uint64_t{1}, uint64_t{7}, uint64_t{50}}) {
        const auto indexed = query_rag_workspace(workspace, query, top_k);
        ASSERT_TRUE(indexed) << context;
        ASSERT_EQ(indexed->size(), std::min<size_t>(top_k, scanned->size())) << context << " [" << query << "]";
        for (size_t i = 0; i < indexed->size(); ++i) {
          EXPECT_EQ((*indexed)[i].chunk_id, (*scanned)[i].chunk_id) << context << " [" << query << "] rank " << i;
          EXPECT_EQ(std::bit_cast<uint32_t>((*indexed)[i].score), std::bit_cast<uint32_t>((*scanned)[i].score))
              << context << " [" << query << "] rank " << i;
          EXPECT_EQ((*indexed)[i].content, (*scanned)[i].content);
        }
      }
    }
  }

  // As a new process would: every index forgotten, then the workspace's answers held against the
  // scan. What retrieval did meanwhile: files read, files rejected, chunks derived.
  static std::tuple<uint64_t, uint64_t, uint64_t> answers_in_a_new_process(const std::string& workspace,
                                                                          const std::string& context) {
    drop_retrieval_indexes();
    const auto before = retrieval_counters();
    expect_scan_answers(workspace, context);
    const auto after = retrieval_counters();
    return {after.index_files_read - before.index_files_read, after.index_files_rejected - before.index_files_rejected,
            after.chunks_derived - before.chunks_derived};
  }
  using Done = std::tuple<uint64_t, uint64_t, uint64_t>;

  // Builds the workspace's index in this process and writes its file.
  fs::path write_index_file(const std::string& workspace) {
    wait_for_index_refreshes();
    EXPECT_TRUE(query_rag_workspace(workspace, "keys", 4));
    write_pending_index_files();
    const auto files = index_files();
    EXPECT_EQ(files.size(), 1U);
    return files.empty() ? fs::path() : files.front();
  }

  // Documents stored in `workspace` through a bridge process, adding up to at least `chunks` chunks.
  void ingest_through(testing::BridgeSession& bridge, const std::string& workspace, size_t chunks) {
    for (size_t stored = 0; stored < chunks;) {
      texts_.push_back(text(9000));
      auto answer = bridge.invoke("ingest_workspace_document_cmd",
                                  Json{{"workspaceId", workspace}, {"name", "doc.md"}, {"content", texts_.back()}});
      ASSERT_TRUE(answer) << answer.error();
      stored += (*answer)["chunk_count"].get<size_t>();
    }
  }

  // One query in a process of its own, as a script makes it (`quorvane-bridge CMD 'JSON'`): the ids of
  // its hits, and how that process came by the workspace's index (its debug line, after the name).
  struct SingleCall {
    std::vector<int64_t> chunk_ids;
    std::string index_start;
  };
  static SingleCall single_call_query(const std::string& workspace, const std::string& query) {
    RunOptions options;
    options.extra_env = {{"QUORVANE_DEBUG", "1"}};
    const Json arguments{{"workspaceId", workspace}, {"query", query}, {"topK", 7}};
    auto run = run_program({QUORVANE_BRIDGE_PATH, "query_rag_workspace_cmd", dump_json(arguments)}, options);
    SingleCall call;
    EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
    if (!run) return call;
    const auto hits = parse_json(run->stdout_text);
    EXPECT_TRUE(hits && hits->is_array()) << run->stdout_text;
    if (hits && hits->is_array()) {
      for (const auto& hit : *hits) call.chunk_ids.push_back(hit.value("chunk_id", int64_t{-1}));
    }
    const std::string tag = "[RETRIEVAL] index of workspace \"" + workspace + "\": ";
    if (const auto at = run->stderr_text.find(tag); at != std::string::npos) {
      const auto start = at + tag.size();
      call.index_start = run->stderr_text.substr(start, run->stderr_text.find('\n', start) - start);
    }
    return call;
  }

  static std::vector<int64_t> scanned_ids(const std::string& workspace, const std::string& query) {
    auto database = open_store();
    const auto scanned = rank_workspace_by_scan(*database, workspace, query, 7);
    std::vector<int64_t> ids;
    for (const auto& hit : scanned.value_or(std::vector<RagSearchHit>{})) ids.push_back(hit.chunk_id);
    return ids;
  }

  testing::TempHome home_;
  std::mt19937 random_{20261216};
  std::vector<std::string> texts_;
};

TEST_F(IndexFileTest, ANewProcessStartsFromTheFileAndCatchesUpWithChanges) {
  const auto documents = fill("big", 2100);
  fill("small", 10);
  const fs::path file = write_index_file("big");
  EXPECT_TRUE(query_rag_workspace("small", "keys", 4));
  write_pending_index_files();
  EXPECT_EQ(index_files().size(), 1U) << "small workspaces keep no file";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A new process: nothing in memory, the file read, nothing derived again.
  EXPECT_EQ(answers_in_a_new_process("big", "from the file"), Done(1, 0, 0));

  // Another process adds a document and deletes one; the next process reads the file and derives only
  // the new chunks.
  const std::string written = read_bytes(file);
  {
    testing::BridgeSession other;
    ASSERT_TRUE(other.invoke("ingest_workspace_document_cmd",
                             Json{{"workspaceId", "big"}, {"name", "late.md"}, {"content", "signing keys rotate in the vault"}}));
    ASSERT_TRUE(other.invoke("delete_indexed_document_cmd", Json{{"id", documents[0]}}));
  }
  // When that process's refresh ran before it ended, it wrote the file anew with the new chunk.
  const bool rewritten = read_bytes(file) != written;
  EXPECT_EQ(answers_in_a_new_process("big", "from the file, caught up"), Done(1, 0, rewritten ? 0 : 1));
}

TEST_F(IndexFileTest, DamagedFilesAreRemovedAndNeverUsed) {
  fill("big", 2100);
  const fs::path file = write_index_file("big");
  std::string good;
  {
    std::ifstream in(file, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 1000000U);
  struct Damage {
    std::string name;
    std::string bytes;
  };
  std::vector<Damage> damages;
  for (const size_t at : {size_t{40}, good.size() / 3, good.size() / 2, good.size() - 3}) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    damages.push_back({"one bit flipped at " + std::to_string(at), flipped});
  }
  damages.push_back({"cut in half", good.substr(0, good.size() / 2)});
  damages.push_back({"one byte longer", good + "x"});
  damages.push_back({"empty", ""});
  damages.push_back({"header only", good.substr(0, 32)});

  const size_t chunks = chunk_count("big");
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damage.bytes;
    drop_retrieval_indexes();
    const auto before = retrieval_counters();
    expect_scan_answers("big", damage.name);
    const auto after = retrieval_counters();
    EXPECT_EQ(after.index_files_read, before.index_files_read);
    EXPECT_EQ(after.chunks_derived - before.chunks_derived, chunks);
    // Removed (or already written anew from the database).
    std::string now;
    if (std::ifstream in(file, std::ios::binary); in) now.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(!fs::exists(file) || now != damage.bytes);
    EXPECT_EQ(after.index_files_rejected - before.index_files_rejected, 1U);
    write_pending_index_files();  // the index built instead is written now, not between two cases
  }
}

// A database replaced by another one whose chunks carry the same ids: the file no longer describes the
// chunks behind those ids, and reading a few of them again tells.
TEST_F(IndexFileTest, AFileOfAnotherDatabaseIsNotUsed) {
  fill("big", 2100);
  const fs::path file = write_index_file("big");
  const size_t chunks = chunk_count("big");
  wait_for_index_refreshes();
  drop_retrieval_indexes();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store_database_path().string() + suffix);

  // Other words of the same lengths: the same chunks cut, so the same chunk ids. The file is met (by
  // a refresh after storing, or by the query) and turned down; the answers are the new database's.
  const auto before = retrieval_counters();
  for (std::string text : texts_) {
    for (size_t at = text.find("vault"); at != std::string::npos; at = text.find("vault", at)) text.replace(at, 5, "crypt");
    ASSERT_TRUE(add_indexed_document_in_workspace({"big", "doc", "doc", 1, "s", text}));
  }
  ASSERT_EQ(chunk_count("big"), chunks);
  wait_for_index_refreshes();
  drop_retrieval_indexes();
  expect_scan_answers("big", "another database");
  EXPECT_EQ(retrieval_counters().index_files_rejected - before.index_files_rejected, 1U);
}

// The usual road: a folder is ingested, the application closed, and the first question comes in the
// next process. The ingesting process writes the file although it never searched the workspace; the
// next process starts from it and answers as the plain scan. A damaged file is turned down.
TEST_F(IndexFileTest, AWorkspaceOnlyIngestedGetsItsFileForTheNextProcess) {
  {
    testing::BridgeSession ingesting;
    for (size_t chunks = 0; chunks < 2100;) {
      texts_.push_back(text(9000));
      auto stored = ingesting.invoke("ingest_workspace_document_cmd",
                                     Json{{"workspaceId", "ingested"}, {"name", "doc.md"}, {"content", texts_.back()}});
      ASSERT_TRUE(stored) << stored.error();
      chunks += (*stored)["chunk_count"].get<size_t>();
    }
    fill("small", 10);  // too small for a file, searched or not
    // Written by that process a second after the last document, without any query (through a
    // temporary file, renamed when complete).
    ASSERT_TRUE(testing::eventually([&] {
      const auto files = index_files();
      return files.size() == 1 && files.front().extension() == ".index";
    }));
  }
  wait_for_index_refreshes();
  ASSERT_EQ(index_files().size(), 1U);
  const fs::path file = index_files().front();

  EXPECT_EQ(answers_in_a_new_process("ingested", "first process after the ingestion"), Done(1, 0, 0));

  std::string damaged = read_bytes(file);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
  EXPECT_EQ(answers_in_a_new_process("ingested", "a damaged file"), Done(0, 1, chunk_count("ingested")));
}

// Storing documents brings the index of a searched workspace up to date in the background: the query
// after it derives nothing. A small workspace nobody searched is left alone.
TEST_F(IndexFileTest, StoredDocumentsAreIndexedBeforeTheNextQuery) {
  fill("fresh", 30);
  wait_for_index_refreshes();
  auto before = retrieval_counters();
  EXPECT_TRUE(query_rag_workspace("fresh", "keys", 4));
  EXPECT_GT(retrieval_counters().chunks_derived, before.chunks_derived) << "built by the first query";

  before = retrieval_counters();
  ASSERT_TRUE(add_indexed_document_in_workspace({"fresh", "one", "one", 1, "s", text(40)}));
  wait_for_index_refreshes();
  const auto later = retrieval_counters();
  EXPECT_EQ(later.chunks_derived - before.chunks_derived, 1U);
  expect_scan_answers("fresh", "refreshed after one more document");
  EXPECT_EQ(retrieval_counters().chunks_derived, later.chunks_derived);
}

// A process that ends right after its work still leaves the file for the next one: a bridge whose
// input closes right after the last document was stored, and a single call that had to build the
// index from the database. The next process, a single call again, starts from the file and derives
// nothing (its debug line says so); the file holds the answers of the plain scan.
TEST_F(IndexFileTest, AProcessThatEndsAtOnceLeavesTheFileForTheNextOne) {
  {
    testing::BridgeSession ingesting;
    ingest_through(ingesting, "ingested", 2100);
    ASSERT_TRUE(ingesting.finish().success());  // its input closed right after the last answer
  }
  const auto index_file = [&] {
    const auto files = index_files();
    return files.size() == 1 && files.front().extension() == ".index" ? files.front() : fs::path();
  };
  EXPECT_FALSE(index_file().empty()) << "written by the ingesting process before it ended";
  const std::string from_file = "started from its file, 0 chunks derived from the database";
  const std::string query = "signing keys";
  SingleCall call = single_call_query("ingested", query);
  EXPECT_EQ(call.index_start, from_file) << "after the ingesting process";
  EXPECT_EQ(call.chunk_ids, scanned_ids("ingested", query));

  std::error_code ignored;
  fs::remove(index_file(), ignored);
  call = single_call_query("ingested", query);
  EXPECT_EQ(call.index_start, fmt::format("no usable file, {} chunks derived from the database", chunk_count("ingested")));
  EXPECT_EQ(call.chunk_ids, scanned_ids("ingested", query));
  ASSERT_FALSE(index_file().empty()) << "written by the single call that built the index";
  EXPECT_EQ(single_call_query("ingested", query).index_start, from_file) << "after the single call";
  EXPECT_EQ(answers_in_a_new_process("ingested", "the file left by a single call"), Done(1, 0, 0));

  // One more chunk stored by a single call: the file, short of one chunk of thousands, may be left as
  // it is; the next process starts from it all the same and catches up.
  const Json late{{"workspaceId", "ingested"}, {"name", "late.md"}, {"content", "signing keys rotate in the vault"}};
  const auto stored = run_program({QUORVANE_BRIDGE_PATH, "ingest_workspace_document_cmd", dump_json(late)});
  ASSERT_TRUE(stored && stored->status.success());
  call = single_call_query("ingested", query);
  EXPECT_THAT(call.index_start, ::testing::AnyOf(from_file, "started from its file, 1 chunks derived from the database"));
  EXPECT_EQ(call.chunk_ids, scanned_ids("ingested", query));
  const auto [read, rejected, derived] = answers_in_a_new_process("ingested", "a file short of one chunk");
  EXPECT_EQ(std::tuple(read, rejected), std::tuple(1U, 0U));
  EXPECT_LE(derived, 1U);
}

// An index writer at work: its temporary file, locked, with part of the file written.
ReplacementFile start_index_write(const fs::path& file) {
  auto writer = ReplacementFile::create(file);
  if (!writer) std::abort();
  const std::string part(size_t{1} << 20, 'i');
  if (::write(writer->fd(), part.data(), part.size()) != static_cast<ssize_t>(part.size())) std::abort();
  return std::move(*writer);
}

std::vector<std::string> temporary_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A process that ends on purpose while an index file is still being written (the work left for the
// end ran past its time and was abandoned): the unfinished file goes with it.
TEST_F(IndexFileTest, AWriteAbandonedAtTheEndLeavesNoTemporaryFile) {
  const fs::path folder = home_.data_dir() / "retrieval-index";
  fs::create_directories(folder);
  EXPECT_EXIT(
      {
        const ReplacementFile unfinished = start_index_write(folder / "00000000000000aa.index");
        at_process_end("a write that does not finish in time", [] { for (;;) ::pause(); });
        finish_process_end_work(std::chrono::milliseconds(100));
        // Nor does a write start after that: the process is about to exit.
        const bool written = static_cast<bool>(write_whole_file(folder / "late.json", "{}"));
        std::fflush(nullptr);
        _exit(written ? 3 : 0);  // as the entry points end, without destructors
      },
      ::testing::ExitedWithCode(0), "Some work was still running at exit and was abandoned");
  EXPECT_EQ(temporary_files_in(folder), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / "late.json"));
}

// A writer that was killed leaves its temporary file; the next start (a bridge making one call)
// removes it. A writer still at work (here, in this process) keeps its file.
TEST_F(IndexFileTest, AStartRemovesTheTemporaryFilesOfKilledWritersOnly) {
  const fs::path folder = home_.data_dir() / "retrieval-index";
  fs::create_directories(folder);
  EXPECT_EXIT(
      {
        const ReplacementFile first = start_index_write(folder / "00000000000000aa.index");
        const ReplacementFile second = start_index_write(folder / "00000000000000bb.index");
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const auto killed = temporary_files_in(folder);
  ASSERT_EQ(killed.size(), 2U);
  const ReplacementFile live = start_index_write(folder / "00000000000000aa.index");
  std::vector<std::string> live_name;
  for (const auto& name : temporary_files_in(folder)) {
    if (std::find(killed.begin(), killed.end(), name) == killed.end()) live_name.push_back(name);
  }
  ASSERT_EQ(live_name.size(), 1U);
  std::ofstream(folder / "00000000000000cc.index") << "an index file";

  auto started = run_program({QUORVANE_BRIDGE_PATH, "get_keep_awake_cmd"});
  ASSERT_TRUE(started && started->status.success());
  EXPECT_EQ(temporary_files_in(folder), live_name);
  EXPECT_TRUE(fs::exists(folder / "00000000000000cc.index"));
}

}  // namespace
}  // namespace quorvane::store
