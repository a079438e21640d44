// Listings the page calls often: a workspace's documents (1,000 documents over 100,000 chunks) and
// the chat threads (1,000 threads of 50 messages), each with its JSON reply, against the plain
// forms measured in this run.
#include <fmt/format.h>

#include "bench_support.h"
#include "common/json.h"
#include "store/chat_store.h"
#include "store/database.h"
#include "store/documents.h"
#include "store/schema.h"

namespace {

using namespace quorvane;
using namespace quorvane::bench;
using store::Database;

void fill_documents(Database& database, size_t documents, size_t chunks_per_document) {
  auto doc_insert = database.prepare(
      "INSERT INTO indexed_documents (name, path, size_bytes, summary, workspace_id) VALUES (?1, ?2, 55100, ?3, 'main')");
  auto chunk_insert = database.prepare(
      "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
      "VALUES ('main', ?1, ?2, ?3, ?4, '[]')");
  TextGenerator generator(11);
  (void)database.execute("BEGIN");
  for (size_t d = 0; d < documents; ++d) {
    const std::string name = fmt::format("doc-{}.md", d);
    const std::string summary = generator.text(100);
    doc_insert->reset();
    (void)doc_insert->bind_all(std::string_view(name), std::string_view(name), std::string_view(summary)).run();
    const int64_t doc_id = database.last_insert_rowid();
    for (size_t c = 0; c < chunks_per_document; ++c) {
      const std::string content = generator.text(650);
      chunk_insert->reset();
      (void)chunk_insert->bind_all(doc_id, std::string_view(name), static_cast<int64_t>(c), std::string_view(content)).run();
    }
  }
  (void)database.execute("COMMIT");
}

void fill_threads(Database& database, size_t threads, size_t messages_per_thread) {
  auto thread_insert = database.prepare("INSERT INTO chat_threads (id, title, created_at) VALUES (?1, ?2, '09:00:00 AM')");
  auto message_insert = database.prepare("INSERT INTO messages (role, content, thread_id) VALUES (?1, ?2, ?3)");
  TextGenerator generator(13);
  (void)database.execute("BEGIN");
  for (size_t t = 0; t < threads; ++t) {
    const std::string id = fmt::format("thread-{}", t);
    thread_insert->reset();
    (void)thread_insert->bind_all(std::string_view(id), std::string_view("A conversation")).run();
  }
  // Turns of all threads interleave, as they do in use.
  for (size_t m = 0; m < messages_per_thread; ++m) {
    for (size_t t = 0; t < threads; ++t) {
      const std::string id = fmt::format("thread-{}", t);
      const std::string content = generator.text(m % 2 == 0 ? 120 : 600);
      message_insert->reset();
      (void)message_insert
          ->bind_all(std::string_view(m % 2 == 0 ? "user" : "assistant"), std::string_view(content), std::string_view(id))
          .run();
    }
  }
  (void)database.execute("COMMIT");
}

// The plain listing of threads: every message loaded, then each thread filters the whole list.
// Answers the JSON value, as the command does.
size_t threads_by_filtering(Database& database) {
  auto messages = store::get_chat_history();
  auto rows = database.prepare("SELECT id, title, created_at FROM chat_threads ORDER BY updated_at DESC, rowid ASC");
  std::vector<store::ChatThreadRecord> threads;
  while (rows->step().value_or(false)) {
    store::ChatThreadRecord thread{*rows->text(0), *rows->text(1), *rows->text(2), {}};
    for (const auto& message : *messages) {
      if (message.thread_id == thread.id) thread.messages.push_back(message);
    }
    threads.push_back(std::move(thread));
  }
  return Json(threads).size();
}

}  // namespace

int main() {
  PrivateHome home;
  store::ensure_store_schema();
  auto database = store::open_store();
  if (!database) return 1;
  fill_documents(*database, 1000, 100);
  fill_threads(*database, 1000, 50);
  pin_to_one_core();

  const double rss_before = current_rss_mb();
  const Timing documents = time_runs(50, [&](size_t) {
    auto listed = store::get_indexed_documents_by_workspace("main");
    if (!listed || listed->size() != 1000) std::abort();
    (void)dump_json(Json(*listed));
  });
  // Without an index on the chunks' document id: the same statement on such a copy,
  // where each document's count scans every chunk. That takes minutes for all 1,000 documents, so
  // it is timed on the newest 10 and scaled by 100 (each document costs the same full scan).
  const std::string copy = (home.path() / "plain.db").string();
  auto vacuum = database->prepare("VACUUM INTO ?1");
  (void)vacuum->bind_all(std::string_view(copy)).run();
  auto plain = Database::open(copy);
  (void)plain->execute("DROP INDEX rag_chunks_by_document");
  (void)plain->execute("DROP INDEX indexed_documents_by_workspace");
  Timing documents_plain = time_runs(3, [&](size_t) {
    auto listing = plain->prepare(
        "SELECT d.id, d.name, d.path, d.size_bytes, d.summary, d.created_at, d.workspace_id, "
        "(SELECT COUNT(*) FROM rag_chunks c WHERE c.doc_id = d.id) AS chunk_count "
        "FROM indexed_documents d WHERE d.workspace_id = ?1 ORDER BY d.id DESC LIMIT 10");
    listing->bind_all(std::string_view("main"));
    size_t rows = 0;
    while (listing->step().value_or(false)) ++rows;
    if (rows != 10) std::abort();
  });
  documents_plain.p50_ms *= 100;
  documents_plain.p95_ms *= 100;

  // The command's body: the store call and its JSON value; the bridge then writes the reply text.
  Json reply;
  const Timing threads = time_runs(30, [&](size_t) {
    auto listed = store::get_all_chat_threads();
    if (!listed || listed->size() != 1001) std::abort();
    reply = store::to_json_value(std::move(*listed));
  });
  const Timing threads_text = time_runs(30, [&](size_t) { (void)dump_json(reply); });
  const Timing threads_plain = time_runs(5, [&](size_t) { (void)threads_by_filtering(*database); });
  const double rss_after = current_rss_mb();

  fmt::print("Listing benchmark (one core)\n");
  print_timing("fetch_workspace_documents: 1,000 docs / 100,000 chunks", documents);
  print_timing("same statement, no chunk index (10 documents x 100)", documents_plain);
  print_timing("fetch_chat_threads: 1,000 threads x 50 messages", threads);
  print_timing("  then the bridge's reply text of that value (18 MB)", threads_text);
  print_timing("threads grouped by filtering all messages per thread", threads_plain);
  print_ratio("documents: ours / no chunk index", documents, documents_plain);
  print_ratio("threads: ours / filtering per thread", threads, threads_plain);
  print_goal("fetch_workspace_documents p50", documents.p50_ms, 50.0);
  print_goal("fetch_chat_threads p50", threads.p50_ms, 100.0);
  print_memory(rss_before, rss_after);
  return 0;
}
