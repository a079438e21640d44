// Folder indexing: 120 files of 100 KB in one call, and a repeat call over an unchanged tree of
// 5,000 files. References measured in this run: the same documents stored the plain way (every
// statement committing on its own), and a plain repeat that reads every file before comparing.
#include <fmt/format.h>

#include <fstream>
#include <unordered_map>

#include "bench_support.h"
#include "common/text.h"
#include "store/chunking.h"
#include "store/database.h"
#include "store/embedding.h"
#include "store/embedding_json.h"
#include "store/folder_index.h"
#include "store/ingestion.h"
#include "store/schema.h"

namespace {

using namespace quorvane;
using namespace quorvane::bench;
namespace fs = std::filesystem;

// File i lands in pkg(i % 40)/sub(i % 3), so file 43 becomes pkg3/sub1/file43.md. As 40 and 3
// share no factor, the files spread over 120 directories: one each for 120 files, 41 or 42 each
// for 5,000. A given seed yields the same contents on every run.
void write_tree(const fs::path& root, size_t files, size_t bytes, uint32_t seed) {
  TextGenerator generator(seed);
  for (size_t i = 0; i < files; ++i) {
    const fs::path path = root / fmt::format("pkg{}", i % 40) / fmt::format("sub{}", i % 3) / fmt::format("file{}.md", i);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << generator.text(bytes);
  }
}

// The plain way of storing: each statement commits on its own.
void store_autocommit(store::Database& database, const std::string& workspace, const fs::path& root) {
  // Both statements are prepared once and reused. With no BEGIN around them, a document cut into n
  // chunks costs n + 1 commits.
  auto doc_insert = database.prepare(
      "INSERT INTO indexed_documents (name, path, size_bytes, summary, workspace_id) VALUES (?1, ?2, ?3, ?4, ?5)");
  auto chunk_insert = database.prepare(
      "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string name = fs::relative(entry.path(), root).string();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the binding.
    doc_insert->reset();
    (void)doc_insert
        ->bind_all(std::string_view(name), std::string_view(entry.path().native()), static_cast<int64_t>(text.size()),
                   std::string_view("summary"), std::string_view(workspace))
        .run();
    // Read before the chunk inserts, which move the connection's last row id on.
    const int64_t doc_id = database.last_insert_rowid();
    int64_t index = 0;
    for (const auto chunk : store::cut_chunks(store::first_characters(text, 100000))) {
      const std::string json = store::embedding_to_json(store::compute_local_embedding(chunk));
      chunk_insert->reset();
      (void)chunk_insert
          ->bind_all(std::string_view(workspace), doc_id, std::string_view(name), index++, chunk, std::string_view(json))
          .run();
    }
  }
}

// The plain repeat: every file is read in full before its size is compared.
size_t read_every_file(const fs::path& root, const std::unordered_map<std::string, int64_t>& known) {
  size_t unchanged = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The key must have the same form as the stored path, hence the lossy decoding; a path that
    // differs counts as changed.
    const auto found = known.find(decode_utf8_lossy(entry.path().native()));
    if (is_valid_utf8(text) && found != known.end() && found->second == static_cast<int64_t>(text.size())) ++unchanged;
  }
  return unchanged;
}

}  // namespace

int main() {
  // Comes before the first store call, because it redirects HOME. Declared ahead of the database,
  // it is also destroyed after it, so the directory outlives the connection.
  PrivateHome home;
  store::ensure_store_schema();
  auto database = store::open_store();
  if (!database) return 1;
  const fs::path large = home.path() / "large";
  const fs::path many = home.path() / "many";
  write_tree(large, 120, 100000, 3);
  write_tree(many, 5000, 2000, 5);
  // Pinned before the first timing, so that ours and the plain forms run on the same processor.
  pin_to_one_core();

  const double rss_before = current_rss_mb();
  // Each run uses a new workspace name; under a repeated one the files would count as unchanged
  // and the check for 120 would abort. With five runs, p50 is the third smallest sample and p95
  // the largest.
  const Timing ingest = time_runs(5, [&](size_t i) {
    auto added = store::index_directory_with_gitignore(fmt::format("large{}", i), large.string());
    if (!added || *added != 120) std::abort();
  });
  const Timing ingest_plain = time_runs(3, [&](size_t i) { store_autocommit(*database, fmt::format("plain{}", i), large); });

  // Untimed calls repeat until one adds nothing, so the timed repeats start from a fully indexed
  // tree. The initial 1 only lets the loop start, and a failed call ends it as well.
  for (uint64_t added = 1; added != 0;) added = store::index_directory_with_gitignore("many", many.string()).value_or(0);
  const Timing repeat = time_runs(20, [&](size_t) {
    auto added = store::index_directory_with_gitignore("many", many.string());
    if (!added || *added != 0) std::abort();
  });
  // Loaded outside the timing: the plain repeat pays for walking, reading and comparing, not for
  // the query.
  std::unordered_map<std::string, int64_t> known;
  auto documents = database->prepare("SELECT path, size_bytes FROM indexed_documents WHERE workspace_id = 'many'");
  while (documents->step().value_or(false)) known.emplace(*documents->text(0), *documents->integer(1));
  const Timing repeat_plain = time_runs(5, [&](size_t) {
    // Anything short of 5,000 matches means some path or size disagrees with the store, and the
    // comparison would not be like for like.
    if (read_every_file(many, known) != 5000) std::abort();
  });
  const double rss_after = current_rss_mb();

  fmt::print("Folder indexing benchmark (one core)\n");
  print_timing("120 files x 100 KB in one call (ours, batched commits)", ingest);
  print_timing("same documents stored statement by statement", ingest_plain);
  print_timing("repeat over an unchanged tree of 5,000 files (ours)", repeat);
  print_timing("walk reading every file, then comparing sizes", repeat_plain);
  // Below 1 means ours is faster: 500 ms against 2,000 ms prints 0.2500 and 4.0x.
  print_ratio("ingestion: ours / statement by statement", ingest, ingest_plain);
  print_ratio("repeat: ours / reading every file", repeat, repeat_plain);
  // Goals are judged on the median and only printed; a missed one leaves the exit code at 0.
  print_goal("120 files of 100 KB", ingest.p50_ms, 2000.0);
  print_goal("repeat over 5,000 unchanged files", repeat.p50_ms, 300.0);
  print_memory(rss_before, rss_after);
  return 0;
}
