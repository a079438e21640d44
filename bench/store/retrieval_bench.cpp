// Retrieval at scale: 100,000 chunks of 650 characters in the searched workspace and ten more
// workspaces of the same size. Our query (in-memory index) against SQLite FTS5 bm25 over the same
// chunks and against the plain scan of the formula, all measured in this run; the first query in this
// process (building the index) and in fresh processes of this program on the same data (starting
// from the index file, and once without it), also after processes of quorvane-bridge that ended right
// after their work: one that ingested a workspace, one single call that had to build the index.
#include <fmt/format.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "bench_support.h"
#include "common/json.h"
#include "common/process.h"
#include "common/process_end.h"
#include "store/chat_store.h"
#include "store/chunk_rows.h"
#include "store/database.h"
#include "store/document_ingest.h"
#include "store/embedding.h"
#include "store/embedding_json.h"
#include "store/ingestion.h"
#include "store/retrieval.h"
#include "store/retrieval_scan.h"
#include "store/schema.h"
#include "store/text_terms.h"

namespace {

using namespace quorvane;
using namespace quorvane::bench;
using store::Database;

constexpr size_t kChunksPerWorkspace = 100000;
constexpr size_t kOtherWorkspaces = 10;
constexpr size_t kChunkCharacters = 650;

struct PendingChunk {
  std::string content;
  std::string embedding_json;
};

// Writes `documents` documents of `chunks_per_document` chunks each into `workspace`, embedding in
// parallel and inserting in large transactions.
void fill_workspace(Database& database, TextGenerator& generator, const std::string& workspace, size_t documents,
                    size_t chunks_per_document) {
  auto doc_insert = database.prepare(
      "INSERT INTO indexed_documents (name, path, size_bytes, summary, workspace_id) VALUES (?1, ?2, ?3, ?4, ?5)");
  auto chunk_insert = database.prepare(
      "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  const size_t batch_documents = std::max<size_t>(1, 20000 / chunks_per_document);
  for (size_t first = 0; first < documents; first += batch_documents) {
    const size_t count = std::min(batch_documents, documents - first);
    std::vector<PendingChunk> chunks(count * chunks_per_document);
    for (auto& chunk : chunks) chunk.content = generator.text(kChunkCharacters);
    std::vector<std::thread> workers;
    for (size_t worker = 0; worker < 4; ++worker) {
      workers.emplace_back([&, worker] {
        for (size_t i = worker; i < chunks.size(); i += 4) {
          chunks[i].embedding_json = store::embedding_to_json(store::compute_local_embedding(chunks[i].content));
        }
      });
    }
    for (auto& thread : workers) thread.join();
    (void)database.execute("BEGIN");
    for (size_t d = 0; d < count; ++d) {
      const std::string name = fmt::format("{}-doc-{}.md", workspace, first + d);
      doc_insert->reset();
      (void)doc_insert->bind_all(std::string_view(name), std::string_view(name), int64_t{55100},
                                 std::string_view("Generated document"), std::string_view(workspace))
          .run();
      const int64_t doc_id = database.last_insert_rowid();
      for (size_t c = 0; c < chunks_per_document; ++c) {
        const PendingChunk& chunk = chunks[d * chunks_per_document + c];
        chunk_insert->reset();
        (void)chunk_insert
            ->bind_all(std::string_view(workspace), doc_id, std::string_view(name), static_cast<int64_t>(c),
                       std::string_view(chunk.content), std::string_view(chunk.embedding_json))
            .run();
      }
    }
    (void)database.execute("COMMIT");
  }
}

std::vector<std::string> make_queries(TextGenerator& generator, Database& database) {
  std::vector<std::string> queries;
  std::uniform_int_distribution<size_t> rank(30, 3000);
  std::uniform_int_distribution<int> length(2, 5);
  for (int i = 0; i < 40; ++i) {
    std::string query;
    for (int w = length(generator.random()); w > 0; --w) query += (query.empty() ? "" : " ") + generator.word_of_rank(rank(generator.random()));
    queries.push_back(query);
  }
  // Phrases lifted from stored chunks (they earn the phrase bonus somewhere).
  auto sample = database.prepare("SELECT content FROM rag_chunks WHERE workspace_id = 'main' AND id % 9973 = 0 LIMIT 10");
  while (sample->step().value_or(false)) {
    const std::string content = *sample->text(0);
    queries.push_back(content.substr(200, 24));
  }
  for (const size_t r : {size_t{0}, size_t{3}, size_t{10}}) queries.push_back(generator.word_of_rank(r));
  return queries;
}

// The hits as text: chunk ids and score bits, for comparing answers across processes.
std::string signature(const std::vector<store::RagSearchHit>& hits) {
  std::string text;
  for (const auto& hit : hits) text += fmt::format("{}:{:08x} ", hit.chunk_id, std::bit_cast<uint32_t>(hit.score));
  return text;
}

// In a fresh process (this program run again on the same data directory): the first query's time,
// the memory it added (own, mapped files) and its answer.
int first_query_in_this_process() {
  const char* query = std::getenv("QUORVANE_BENCH_QUERY");
  const char* workspace = std::getenv("QUORVANE_BENCH_WORKSPACE");
  const ResidentMemory before = resident_memory();
  const auto start = std::chrono::steady_clock::now();
  auto hits = store::query_rag_workspace(workspace != nullptr ? workspace : "main", query != nullptr ? query : "", 4);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const ResidentMemory after = resident_memory();
  if (!hits) return 1;
  fmt::print("FIRST {} {} {} {}\n", ms, after.own_mb - before.own_mb, after.file_mb - before.file_mb, signature(*hits));
  std::fflush(stdout);
  finish_process_end_work(std::chrono::seconds(10));  // as the application's entry points end
  return 0;
}

struct FreshProcessRun {
  double ms = 0;
  double own_mb = 0;
  double file_mb = 0;
  std::string hits;
};

FreshProcessRun run_fresh_process(const std::string& query, const std::string& workspace = "main") {
  ::setenv("QUORVANE_BENCH_QUERY", query.c_str(), 1);
  ::setenv("QUORVANE_BENCH_WORKSPACE", workspace.c_str(), 1);
  FreshProcessRun run;
  const std::string command = "exec '" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --first-query-in-this-process";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return run;
  char line[4096];
  while (std::fgets(line, sizeof line, child) != nullptr) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag != "FIRST") continue;
    fields >> run.ms >> run.own_mb >> run.file_mb;
    std::getline(fields, run.hits);
    run.hits.erase(0, run.hits.find_first_not_of(' '));
  }
  ::pclose(child);
  return run;
}

// The sqlite3 program reading the workspace's rows, each run a new process: the reference for the
// first query of a fresh process.
Timing time_sqlite_read(const std::string& workspace) {
  const std::string command = fmt::format(
      "sqlite3 -readonly '{}' \"SELECT " QUORVANE_CHUNK_COLUMNS " FROM rag_chunks WHERE workspace_id = '{}'\" > /dev/null",
      store::store_database_path().string(), workspace);
  return time_runs(5, [&](size_t) {
    if (std::system(command.c_str()) != 0) std::abort();
  });
}

// The first question after a restart in a workspace that was only ingested (through the page's
// ingestion command, never searched): the ingesting process leaves the index file behind. Fresh
// processes answer from it; the reference is the sqlite3 program reading the same rows.
struct IngestedRows {
  Timing fresh;
  Timing fresh_without_file;
  Timing sqlite_read;
  size_t mismatches = 0;
  bool file_written = false;
};

IngestedRows measure_ingested_workspace(TextGenerator& generator, Database& database, const std::string& query,
                                        const std::filesystem::path& index_dir) {
  const std::string workspace = "ingested";
  for (size_t d = 0; d < kChunksPerWorkspace / 100; ++d) {
    // 100 chunks: 650 characters, then 99 steps of 550.
    const std::string content = generator.text(650 + 99 * 550);
    if (!store::ingest_workspace_document(workspace, fmt::format("ingested-{}.md", d), content, std::nullopt)) std::abort();
  }
  store::wait_for_index_refreshes();
  IngestedRows rows;
  std::error_code ignored;
  rows.file_written = std::filesystem::exists(index_dir, ignored) && std::distance(std::filesystem::directory_iterator(index_dir), {}) >= 2;
  const auto scanned = store::rank_workspace_by_scan(database, workspace, query, 4);
  const std::string expected = scanned ? signature(*scanned) : "";
  std::vector<double> fresh_ms;
  for (int run = 0; run < 5; ++run) {
    const FreshProcessRun fresh = run_fresh_process(query, workspace);
    fresh_ms.push_back(fresh.ms);
    if (fresh.hits != expected) ++rows.mismatches;
  }
  std::sort(fresh_ms.begin(), fresh_ms.end());
  rows.fresh = Timing{fresh_ms[fresh_ms.size() / 2], fresh_ms.back(), fresh_ms.size()};
  rows.sqlite_read = time_sqlite_read(workspace);
  // Before: no file, so the first query derives every chunk.
  const auto aside = index_dir.parent_path() / "index-aside-ingested";
  std::filesystem::rename(index_dir, aside);
  const FreshProcessRun without_file = run_fresh_process(query, workspace);
  std::filesystem::remove_all(index_dir);
  std::filesystem::rename(aside, index_dir);
  if (without_file.hits != expected) ++rows.mismatches;
  rows.fresh_without_file = Timing{without_file.ms, without_file.ms, 1};
  return rows;
}

std::vector<std::filesystem::path> index_files(const std::filesystem::path& index_dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(index_dir, ignored)) {
    if (entry.path().extension() == ".index") files.push_back(entry.path());
  }
  return files;
}

// A query made the way a script makes it, one quorvane-bridge process for one call; its hits as text.
std::string single_call_query(const std::string& workspace, const std::string& query) {
  const Json arguments{{"workspaceId", workspace}, {"query", query}, {"topK", 4}};
  auto run = run_program({QUORVANE_BRIDGE_PATH, "query_rag_workspace_cmd", dump_json(arguments)});
  if (!run || !run->status.success()) std::abort();
  auto hits = parse_json(run->stdout_text);
  if (!hits || !hits->is_array()) std::abort();
  std::string text;
  for (const auto& hit : *hits) {
    text += fmt::format("{}:{:08x} ", hit["chunk_id"].get<int64_t>(),
                        std::bit_cast<uint32_t>(hit["score"].get<float>()));
  }
  return text;
}

// Processes that end right after their work. A quorvane-bridge process ingests a workspace through the
// page's command, one document after the other, and its input is closed right after the last answer;
// fresh processes then ask their first question. Then, over and over: the index file is removed, one
// single call of the bridge has to build the index from the rows, and a fresh process asks next.
struct EndedAtOnce {
  Timing ingest;               // the whole ingestion through the bridge
  Timing bridge_exit;          // from the end of its input to its exit
  bool file_written = false;   // by the ingesting bridge
  Timing fresh_after_ingest;   // first query of a fresh process
  Timing single_call;          // a whole single-call bridge process, index file on disk
  Timing single_call_builds;   // the same without the file (it builds the index, and writes the file)
  size_t files_left_by_single_calls = 0;
  Timing fresh_after_single_call;
  Timing single_call_ingest;   // a whole single-call bridge process storing a 4-chunk document
  Timing sqlite_read;
  size_t mismatches = 0;
  size_t runs = 5;
};

EndedAtOnce measure_processes_ended_at_once(TextGenerator& generator, Database& database, const std::string& query,
                                            const std::filesystem::path& index_dir) {
  const std::string workspace = "ended";
  EndedAtOnce result;
  const auto files_before = index_files(index_dir);
  ProcessOptions options;
  options.argv = {QUORVANE_BRIDGE_PATH};
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Inherit;
  auto bridge = ChildProcess::spawn(options);
  if (!bridge) std::abort();
  FILE* answers = ::fdopen(::dup(bridge->stdout_fd()), "r");
  const auto ingest_start = std::chrono::steady_clock::now();
  char* line = nullptr;
  size_t capacity = 0;
  for (size_t d = 0; d < kChunksPerWorkspace / 100; ++d) {
    // 100 chunks: 650 characters, then 99 steps of 550.
    const Json call{{"id", d},
                    {"cmd", "ingest_workspace_document_cmd"},
                    {"args", {{"workspaceId", workspace}, {"name", fmt::format("ended-{}.md", d)},
                              {"content", generator.text(650 + 99 * 550)}}}};
    if (!bridge->write_stdin(dump_json(call) + "\n")) std::abort();
    const std::string answered = fmt::format(R"({{"id":{},"ok":)", d);
    while (true) {
      if (::getline(&line, &capacity, answers) < 0) std::abort();
      if (std::string_view(line).starts_with(answered)) break;
    }
  }
  const auto input_closed = std::chrono::steady_clock::now();
  bridge->close_stdin();
  if (!bridge->wait().success()) std::abort();
  const auto exited = std::chrono::steady_clock::now();
  std::free(line);
  std::fclose(answers);
  const auto milliseconds = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
  result.ingest = Timing{milliseconds(input_closed - ingest_start), milliseconds(input_closed - ingest_start), 1};
  result.bridge_exit = Timing{milliseconds(exited - input_closed), milliseconds(exited - input_closed), 1};
  // The workspace's file: the one that was not there before.
  const auto new_file = [&]() -> std::filesystem::path {
    for (const auto& candidate : index_files(index_dir)) {
      if (std::find(files_before.begin(), files_before.end(), candidate) == files_before.end()) return candidate;
    }
    return {};
  };
  result.file_written = !new_file().empty();

  const auto scanned = store::rank_workspace_by_scan(database, workspace, query, 4);
  const std::string expected = scanned ? signature(*scanned) : "";
  const auto fresh_runs = [&](const std::function<void()>& before_each) {
    std::vector<double> samples;
    for (size_t run = 0; run < result.runs; ++run) {
      if (before_each) before_each();
      const FreshProcessRun fresh = run_fresh_process(query, workspace);
      samples.push_back(fresh.ms);
      if (fresh.hits != expected) ++result.mismatches;
    }
    std::sort(samples.begin(), samples.end());
    return Timing{samples[samples.size() / 2], samples.back(), samples.size()};
  };
  result.fresh_after_ingest = fresh_runs({});
  result.single_call = time_runs(result.runs, [&](size_t) {
    if (single_call_query(workspace, query) != expected) ++result.mismatches;
  });
  std::vector<double> building;
  result.fresh_after_single_call = fresh_runs([&] {
    std::error_code ignored;
    std::filesystem::remove(new_file(), ignored);
    const auto start = std::chrono::steady_clock::now();
    if (single_call_query(workspace, query) != expected) ++result.mismatches;
    building.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    if (!new_file().empty()) ++result.files_left_by_single_calls;
  });
  std::sort(building.begin(), building.end());
  result.single_call_builds = Timing{building[building.size() / 2], building.back(), building.size()};
  // A script storing one document per call: its file is only a few chunks short, and left as it is.
  result.single_call_ingest = time_runs(result.runs, [&](size_t run) {
    const Json arguments{{"workspaceId", workspace}, {"name", fmt::format("late-{}.md", run)}, {"content", generator.text(1800)}};
    auto stored = run_program({QUORVANE_BRIDGE_PATH, "ingest_workspace_document_cmd", dump_json(arguments)});
    if (!stored || !stored->status.success()) std::abort();
  });
  result.sqlite_read = time_sqlite_read(workspace);
  return result;
}

std::string fts_expression(const std::string& query) {
  std::string expression;
  for (const auto& term : store::tokenize_terms(query)) {
    expression += (expression.empty() ? "\"" : " OR \"") + term + "\"";
  }
  return expression.empty() ? "\"\"" : expression;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--first-query-in-this-process") return first_query_in_this_process();
  PrivateHome home;
  fmt::print("Retrieval benchmark: {} chunks of {} characters in the searched workspace, {} other workspaces alike\n",
             kChunksPerWorkspace, kChunkCharacters, kOtherWorkspaces);
  fmt::print("  load average at start: {}\n", load_average());
  store::ensure_store_schema();
  auto database = store::open_store();
  if (!database) {
    fmt::print("cannot open the store: {}\n", database.error());
    return 1;
  }
  TextGenerator generator(7);
  const auto setup_start = std::chrono::steady_clock::now();
  fill_workspace(*database, generator, "main", 1000, 100);
  for (size_t w = 0; w < kOtherWorkspaces; ++w) fill_workspace(*database, generator, fmt::format("other{}", w), 100, 1000);
  fmt::print("  setup: {:.1f} s, database {:.0f} MB\n",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - setup_start).count(),
             static_cast<double>(std::filesystem::file_size(store::store_database_path())) / 1e6);

  const std::vector<std::string> queries = make_queries(generator, *database);

  // The first query builds the index, preparing rows on several threads; the rest runs on one core.
  const double rss_before = current_rss_mb();
  std::string built_answer;
  const Timing cold = time_runs(1, [&](size_t) { built_answer = signature(*store::query_rag_workspace("main", queries[0], 4)); });
  const double rss_after = current_rss_mb();

  // The index file, then fresh processes starting from it (and one without it), each answering the
  // first query exactly as the index built here does.
  const Timing file_write = time_runs(1, [&](size_t) { store::write_pending_index_files(); });
  std::vector<FreshProcessRun> fresh;
  for (int run = 0; run < 5; ++run) fresh.push_back(run_fresh_process(queries[0]));
  std::vector<double> fresh_ms;
  size_t fresh_mismatches = 0;
  for (const auto& run : fresh) {
    fresh_ms.push_back(run.ms);
    if (run.hits != built_answer) ++fresh_mismatches;
  }
  std::sort(fresh_ms.begin(), fresh_ms.end());
  const Timing fresh_first{fresh_ms[fresh_ms.size() / 2], fresh_ms.back(), fresh_ms.size()};
  const auto index_dir = home.path() / ".quorvane" / "retrieval-index";
  std::filesystem::rename(index_dir, home.path() / "index-aside");
  const FreshProcessRun without_file = run_fresh_process(queries[0]);
  std::filesystem::remove_all(index_dir);
  std::filesystem::rename(home.path() / "index-aside", index_dir);
  if (without_file.hits != built_answer) ++fresh_mismatches;
  const IngestedRows ingested = measure_ingested_workspace(generator, *database, queries[0], index_dir);
  const EndedAtOnce ended = measure_processes_ended_at_once(generator, *database, queries[0], index_dir);
  pin_to_one_core();
  const Timing warm = time_runs(queries.size() * 5, [&](size_t i) {
    auto hits = store::query_rag_workspace("main", queries[i % queries.size()], 4);
    if (!hits || hits->empty()) std::abort();
  });

  // SQLite FTS5 with bm25 over the same chunks, fetching the same hit rows.
  (void)database->execute("CREATE VIRTUAL TABLE fts_main USING fts5(content)");
  (void)database->execute("INSERT INTO fts_main (rowid, content) SELECT id, content FROM rag_chunks WHERE workspace_id = 'main'");
  auto fts = database->prepare("SELECT rowid FROM fts_main WHERE fts_main MATCH ?1 ORDER BY bm25(fts_main) LIMIT 4");
  auto fetch = database->prepare("SELECT id, doc_id, doc_name, workspace_id, chunk_index, content FROM rag_chunks WHERE id = ?1");
  const Timing fts_timing = time_runs(queries.size() * 5, [&](size_t i) {
    const std::string expression = fts_expression(queries[i % queries.size()]);
    fts->reset();
    fts->bind_all(std::string_view(expression));
    while (fts->step().value_or(false)) {
      fetch->reset();
      fetch->bind_all(*fts->integer(0));
      (void)fetch->step();
    }
  });

  // The plain scan of the formula, and a check that both give the same answer.
  size_t mismatches = 0;
  const size_t scan_runs = 5;
  const Timing scan = time_runs(scan_runs, [&](size_t i) {
    auto scanned = store::rank_workspace_by_scan(*database, "main", queries[i * 7 % queries.size()], 4);
    auto indexed = store::query_rag_workspace("main", queries[i * 7 % queries.size()], 4);
    if (!scanned || !indexed || scanned->size() != indexed->size()) {
      ++mismatches;
      return;
    }
    for (size_t h = 0; h < scanned->size(); ++h) {
      if ((*scanned)[h].chunk_id != (*indexed)[h].chunk_id ||
          std::bit_cast<uint32_t>((*scanned)[h].score) != std::bit_cast<uint32_t>((*indexed)[h].score)) {
        ++mismatches;
      }
    }
  });

  // A chat turn elsewhere in the database changes its data version: the next query re-checks the
  // workspace's chunk count. A new document in the workspace is read into the index.
  const Timing store_message = time_runs(40, [&](size_t) { (void)store::save_message_in_thread("bench", "user", "a turn"); });
  const Timing after_chat = time_runs(
      40, [&](size_t i) { (void)store::query_rag_workspace("main", queries[i % queries.size()], 4); },
      [&](size_t) { (void)store::save_message_in_thread("bench", "user", "a turn"); });
  const Timing after_ingest = time_runs(
      20, [&](size_t i) { (void)store::query_rag_workspace("main", queries[i % queries.size()], 4); },
      [&](size_t) {
        const std::string content = generator.text(1800);
        (void)store::add_indexed_document_in_workspace({"main", "late.md", "late.md", 1800, "late", content});
      });

  fmt::print("\nResults (one core unless said)\n");
  print_timing("first query, index built in this process (several threads)", cold);
  print_timing("writing the index file (several threads)", file_write);
  print_timing("first query in a fresh process, index file on disk", fresh_first);
  print_timing("first query in a fresh process, no index file (builds)", Timing{without_file.ms, without_file.ms, 1});
  print_timing("first query in a fresh process, workspace only ingested", ingested.fresh);
  print_timing("  the same with its index file moved aside (builds)", ingested.fresh_without_file);
  print_timing("  reference: sqlite3 program reads the same rows", ingested.sqlite_read);
  print_timing("ingesting bridge, input closed after the last document: to exit", ended.bridge_exit);
  print_timing("first query in a fresh process after that bridge ended", ended.fresh_after_ingest);
  print_timing("  single call of the bridge (whole process), file on disk", ended.single_call);
  print_timing("  single call of the bridge that builds (whole process)", ended.single_call_builds);
  print_timing("first query in a fresh process after such a single call", ended.fresh_after_single_call);
  print_timing("  single call of the bridge storing a 4-chunk document", ended.single_call_ingest);
  print_timing("  reference: sqlite3 program reads the same rows", ended.sqlite_read);
  print_timing("query, warm index (ours)", warm);
  print_timing("FTS5 bm25 keyword search, same chunks", fts_timing);
  print_timing("plain scan of the formula (read, parse, tokenise all)", scan);
  print_timing("storing a chat message (a write elsewhere in the file)", store_message);
  print_timing("query right after such a write (re-checks the workspace)", after_chat);
  print_timing("query right after a 4-chunk document joined the workspace", after_ingest);
  print_ratio("ours / FTS5 bm25", warm, fts_timing);
  print_ratio("ours / plain scan", warm, scan);
  print_goal("warm query p50 at 100,000 chunks", warm.p50_ms, 10.0);
  fmt::print("  goal {:<53} {}\n", "no slower than FTS5 bm25 (p50)", warm.p50_ms <= fts_timing.p50_ms ? "met" : "NOT MET");
  fmt::print("  identical to the plain scan (ids and score bits, {} queries): {}\n", scan_runs,
             mismatches == 0 ? "yes" : fmt::format("NO, {} differences", mismatches));
  print_goal("first query in a fresh process (p95 of 5)", fresh_first.p95_ms, 500.0);
  fmt::print("  fresh processes answer as the index built here (ids and score bits, 6 runs): {}\n",
             fresh_mismatches == 0 ? "yes" : fmt::format("NO, {} differ", fresh_mismatches));
  print_goal("only-ingested workspace, fresh first query (p95 of 5) <= max(500 ms, 2x sqlite3 read)",
             ingested.fresh.p95_ms, std::max(500.0, 2 * ingested.sqlite_read.p50_ms));
  fmt::print("  only-ingested workspace: index file written by the ingesting process: {}; fresh processes answer as "
             "the plain scan (6 runs): {}\n",
             ingested.file_written ? "yes" : "NO",
             ingested.mismatches == 0 ? "yes" : fmt::format("NO, {} differ", ingested.mismatches));
  const double ended_goal = std::max(500.0, 2 * ended.sqlite_read.p50_ms);
  print_goal("after an ingesting bridge ended at once, fresh first query (p95 of 5)", ended.fresh_after_ingest.p95_ms,
             ended_goal);
  print_goal("after a single call that built the index, fresh first query (p95)", ended.fresh_after_single_call.p95_ms,
             ended_goal);
  fmt::print("  processes that ended at once: index file left by the ingesting bridge: {}; by single calls that "
             "built it: {} of {}; answers as the plain scan (20 runs): {}; ingestion through the bridge took {:.1f} s\n",
             ended.file_written ? "yes" : "NO", ended.files_left_by_single_calls, ended.runs,
             ended.mismatches == 0 ? "yes" : fmt::format("NO, {} differ", ended.mismatches), ended.ingest.p50_ms / 1000);
  fmt::print("  memory: index built here adds {:.0f} MB resident; peak resident {:.0f} MB\n", rss_after - rss_before,
             peak_rss_mb());
  fmt::print("  memory: a fresh process's first query adds {:.0f} MB of its own and {:.0f} MB of mapped index file "
             "(page cache, shared); without the file {:.0f} MB of its own\n",
             fresh.front().own_mb, fresh.front().file_mb, without_file.own_mb);
  fmt::print("  index file: {:.0f} MB for {} chunks\n",
             static_cast<double>(std::filesystem::file_size(*std::filesystem::directory_iterator(index_dir))) / 1e6,
             kChunksPerWorkspace);
  return mismatches == 0 && fresh_mismatches == 0 && ingested.mismatches == 0 && ended.mismatches == 0 ? 0 : 1;
}
