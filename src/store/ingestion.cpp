#include "store/ingestion.h"

#include <vector>

#include "common/text.h"
#include "common/time_format.h"
#include "store/chunking.h"
#include "store/embedding.h"
#include "store/embedding_json.h"
#include "store/schema.h"

namespace quorvane::store {
namespace {

constexpr size_t kSummaryCharacters = 120;

struct ChunkRow {
  std::string_view text;
  std::string embedding_json;
};

// Embeddings are computed before the write lock is taken, so other writers wait only for the inserts.
std::vector<ChunkRow> prepare_chunks(std::string_view content) {
  std::vector<ChunkRow> rows;
  for (const std::string_view chunk : cut_chunks(content)) {
    rows.push_back({chunk, embedding_to_json(compute_local_embedding(chunk))});
  }
  return rows;
}

Result<void> run_with_id(Database& database, std::string_view sql, int64_t id) {
  auto statement = database.prepare(sql);
  if (!statement) return fail(statement.error());
  return statement->bind_all(id).run();
}

Result<IndexedDoc> store_document(std::optional<int64_t> replaced_id, const NewDocument& document) {
  auto database = open_store();
  if (!database) return fail(database.error());
  const std::vector<ChunkRow> chunks = prepare_chunks(document.content);

  auto transaction = WriteTransaction::begin(*database);
  if (!transaction) return fail(transaction.error());
  if (replaced_id) {
    if (auto deleted = run_with_id(*database, "DELETE FROM rag_chunks WHERE doc_id = ?1", *replaced_id); !deleted) {
      return fail(deleted.error());
    }
    if (auto deleted = run_with_id(*database, "DELETE FROM indexed_documents WHERE id = ?1", *replaced_id); !deleted) {
      return fail(deleted.error());
    }
  }
  auto workspace =
      database->prepare("INSERT OR IGNORE INTO rag_workspaces (id, name, description) VALUES (?1, ?2, ?3)");
  if (!workspace) return fail(workspace.error());
  if (auto ensured = workspace->bind_all(document.workspace_id, document.workspace_id,
                                         std::string_view("Isolated RAG workspace"))
                         .run();
      !ensured) {
    return fail(ensured.error());
  }
  auto insert = database->prepare(
      "INSERT INTO indexed_documents (name, path, size_bytes, summary, workspace_id) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error());
  if (auto stored = insert->bind_all(document.name, document.path, document.size_bytes, document.summary,
                                     document.workspace_id)
                        .run();
      !stored) {
    return fail(stored.error());
  }
  const int64_t document_id = database->last_insert_rowid();

  auto chunk_insert = database->prepare(
      "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!chunk_insert) return fail(chunk_insert.error());
  for (size_t index = 0; index < chunks.size(); ++index) {
    chunk_insert->reset();
    chunk_insert->bind_all(document.workspace_id, document_id, document.name, static_cast<int64_t>(index),
                           chunks[index].text, std::string_view(chunks[index].embedding_json));
    if (auto stored = chunk_insert->run(); !stored) return fail(stored.error());
  }

  std::string created_at;
  if (auto read_back = database->prepare("SELECT created_at FROM indexed_documents WHERE id = ?1")) {
    if (auto row = read_back->bind_all(document_id).step(); row && *row) created_at = read_back->text(0).value_or("");
  }
  if (created_at.empty()) created_at = rfc3339_utc_now();
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());

  return IndexedDoc{document_id,
                    std::string(document.name),
                    std::string(document.path),
                    document.size_bytes,
                    std::string(document.summary),
                    std::move(created_at),
                    std::string(document.workspace_id),
                    static_cast<int64_t>(chunks.size())};
}

}  // namespace

Result<IndexedDoc> add_indexed_document_in_workspace(const NewDocument& document) {
  return store_document(std::nullopt, document);
}

Result<IndexedDoc> replace_indexed_document(int64_t replaced_id, const NewDocument& document) {
  return store_document(replaced_id, document);
}

std::optional<std::string> first_line_summary(std::string_view content) {
  for (size_t start = 0;;) {
    const size_t end = content.find('\n', start);
    // A carriage return before the line feed is white space and goes with the trimming.
    const std::string_view line = trim(content.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) return std::string(first_characters(line, kSummaryCharacters));
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace quorvane::store
