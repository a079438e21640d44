/*
 * Turns documents into a row each plus embedded chunks, and writes a whole batch under a single
 * write transaction. Control runs from the single-document entry point into the batch one, which
 * cuts and embeds every text, opens the transaction, prepares the statements, writes the documents
 * in request order and commits. Any error returns before the commit, so nothing of the batch is
 * kept. The search index of each workspace involved is refreshed last, once the rows are
 * committed. Summaries are computed by a separate helper that callers use beforehand.
 */
#include "store/ingestion.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/time_format.h"
#include "store/chunking.h"
#include "store/embedding.h"
#include "store/embedding_json.h"
#include "store/retrieval.h"
#include "store/schema.h"

namespace quorvane::store {
namespace {

constexpr size_t kSummaryCharacters = 120;

// The text is a view, not a copy, so the characters it points to must outlive the row; the JSON is
// owned here.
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

// The statements of one write transaction, prepared once for all its documents.
class DocumentWriter {
 public:
  // Each optional slot is empty until its SQL compiles, and the first failure ends the loop, so a
  // writer that is handed out has all its slots filled. That is why the other methods dereference
  // them without checking.
  static Result<DocumentWriter> prepare(Database& database) {
    DocumentWriter writer(database);
    for (const auto& [slot, sql] : {
             std::pair{&writer.delete_chunks_, "DELETE FROM rag_chunks WHERE doc_id = ?1"},
             std::pair{&writer.delete_document_, "DELETE FROM indexed_documents WHERE id = ?1"},
             std::pair{&writer.ensure_workspace_,
                       "INSERT OR IGNORE INTO rag_workspaces (id, name, description) VALUES (?1, ?2, ?3)"},
             std::pair{&writer.insert_document_,
                       "INSERT INTO indexed_documents (name, path, size_bytes, summary, workspace_id) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)"},
             std::pair{&writer.insert_chunk_,
                       "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
             std::pair{&writer.read_created_at_, "SELECT created_at FROM indexed_documents WHERE id = ?1"},
         }) {
      auto statement = database.prepare(sql);
      if (!statement) return fail(statement.error());
      slot->emplace(std::move(*statement));
    }
    return writer;
  }

  // The caller must hold the write transaction: a failure halfway leaves earlier statements
  // executed, and only abandoning the transaction undoes them. The chunks must be those prepared
  // from this request's content.
  Result<IndexedDoc> write(const DocumentWrite& request, const std::vector<ChunkRow>& chunks) {
    const NewDocument& document = request.document;
    if (request.replaced_id) {
      if (auto deleted = run(*delete_chunks_, *request.replaced_id); !deleted) return fail(deleted.error());
      if (auto deleted = run(*delete_document_, *request.replaced_id); !deleted) return fail(deleted.error());
    }
    ensure_workspace_->reset();
    // The id is bound twice because it also serves as the name of a new workspace. An existing
    // workspace keeps its name and description, since the insert is then ignored.
    ensure_workspace_->bind_all(document.workspace_id, document.workspace_id, std::string_view("Isolated RAG workspace"));
    if (auto ensured = ensure_workspace_->run(); !ensured) return fail(ensured.error());
    insert_document_->reset();
    insert_document_->bind_all(document.name, document.path, document.size_bytes, document.summary,
                               document.workspace_id);
    if (auto stored = insert_document_->run(); !stored) return fail(stored.error());
    // Read before the chunk inserts, because each of them changes the connection's last row id.
    const int64_t document_id = database_->last_insert_rowid();

    for (size_t index = 0; index < chunks.size(); ++index) {
      insert_chunk_->reset();
      insert_chunk_->bind_all(document.workspace_id, document_id, document.name, static_cast<int64_t>(index),
                              chunks[index].text, std::string_view(chunks[index].embedding_json));
      if (auto stored = insert_chunk_->run(); !stored) return fail(stored.error());
    }

    std::string created_at;
    read_created_at_->reset();
    // The insert sets no created_at, so the value the row received is read back. A failed read, a
    // missing row or an empty value does not fail the write: the current time is answered instead.
    if (auto row = read_created_at_->bind_all(document_id).step(); row && *row) {
      created_at = read_created_at_->text(0).value_or("");
    }
    if (created_at.empty()) created_at = rfc3339_utc_now();
    return IndexedDoc{document_id,
                      std::string(document.name),
                      std::string(document.path),
                      document.size_bytes,
                      std::string(document.summary),
                      std::move(created_at),
                      std::string(document.workspace_id),
                      static_cast<int64_t>(chunks.size())};
  }

 private:
  explicit DocumentWriter(Database& database) : database_(&database) {}

  // The reset comes first because SQLite refuses new bindings on a statement that has been stepped
  // and not reset.
  static Result<void> run(Statement& statement, int64_t id) {
    statement.reset();
    return statement.bind_all(id).run();
  }

  Database* database_;
  std::optional<Statement> delete_chunks_;
  std::optional<Statement> delete_document_;
  std::optional<Statement> ensure_workspace_;
  std::optional<Statement> insert_document_;
  std::optional<Statement> insert_chunk_;
  std::optional<Statement> read_created_at_;
};

}  // namespace

Result<std::vector<IndexedDoc>> store_documents(std::span<const DocumentWrite> requests) {
  auto database = open_store();
  if (!database) return fail(database.error());
  std::vector<std::vector<ChunkRow>> chunks;
  chunks.reserve(requests.size());
  for (const auto& request : requests) chunks.push_back(prepare_chunks(request.document.content));

  // Declared before the writer, so on every return path the prepared statements are destroyed
  // before the transaction object.
  auto transaction = WriteTransaction::begin(*database);
  if (!transaction) return fail(transaction.error());
  auto writer = DocumentWriter::prepare(*database);
  if (!writer) return fail(writer.error());
  std::vector<IndexedDoc> stored;
  stored.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    auto document = writer->write(requests[i], chunks[i]);
    if (!document) return fail(document.error());
    stored.push_back(std::move(*document));
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  // The set removes duplicates: 32 files for one workspace cause one refresh, not 32. Its views
  // point into the requests.
  std::set<std::string_view> workspaces;
  for (const auto& request : requests) workspaces.insert(request.document.workspace_id);
  for (const auto workspace : workspaces) refresh_workspace_index(workspace);
  return stored;
}

Result<IndexedDoc> add_indexed_document_in_workspace(const NewDocument& document) {
  const DocumentWrite request{document, std::nullopt};
  auto stored = store_documents(std::span(&request, 1));
  if (!stored) return fail(stored.error());
  // A successful batch holds one result per request, so the front element exists.
  return std::move(stored->front());
}

// For "\r\n  Title \nrest" the first line trims to nothing, the search resumes at offset 2 and
// "Title" is returned. Text ending in a line feed gives one last empty line, which ends the loop.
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
