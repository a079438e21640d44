/*
 * Lists and deletes indexed documents together with their chunks, opening the store anew in each
 * call. Both listings step through a prepared SELECT and pass each row to read_document_head, so
 * the first six columns must keep the same order in all three queries. Deletion runs its two
 * statements inside one write transaction.
 */
#include "store/documents.h"

#include "store/schema.h"

namespace quorvane::store {
namespace {

// The count is a subquery per document, so one without chunks is still listed, with 0.
constexpr std::string_view kListAll =
    "SELECT d.id, d.name, d.path, d.size_bytes, d.summary, d.created_at, d.workspace_id, "
    "(SELECT COUNT(*) FROM rag_chunks c WHERE c.doc_id = d.id) AS chunk_count "
    "FROM indexed_documents d ORDER BY d.id DESC";
constexpr std::string_view kListWorkspace =
    "SELECT d.id, d.name, d.path, d.size_bytes, d.summary, d.created_at, d.workspace_id, "
    "(SELECT COUNT(*) FROM rag_chunks c WHERE c.doc_id = d.id) AS chunk_count "
    "FROM indexed_documents d WHERE d.workspace_id = ?1 ORDER BY d.id DESC";
// Leaves out the workspace and the chunk count, because the lookup by path keeps only the id and
// the size.
constexpr std::string_view kListWorkspacePaths =
    "SELECT d.id, d.name, d.path, d.size_bytes, d.summary, d.created_at "
    "FROM indexed_documents d WHERE d.workspace_id = ?1 ORDER BY d.id DESC";

// The six columns every listed document must have readable; nullopt skips the row.
std::optional<IndexedDoc> read_document_head(const Statement& row) {
  const auto id = row.integer(0);
  auto name = row.text(1);
  auto path = row.text(2);
  const auto size_bytes = row.integer(3);
  auto summary = row.text(4);
  auto created_at = row.text(5);
  // A NULL, another storage type or invalid UTF-8 in one column is enough to refuse the row; this
  // check must stay ahead of the dereferences below.
  if (!id || !name || !path || !size_bytes || !summary || !created_at) return std::nullopt;
  IndexedDoc document;
  document.id = *id;
  document.name = std::move(*name);
  document.path = std::move(*path);
  document.size_bytes = *size_bytes;
  document.summary = std::move(*summary);
  document.created_at = std::move(*created_at);
  return document;
}

}  // namespace

Result<std::vector<IndexedDoc>> get_indexed_documents_by_workspace(std::optional<std::string_view> workspace_id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare(workspace_id ? kListWorkspace : kListAll);
  if (!statement) return fail(statement.error());
  // Only the workspace query has a ?1. The text is bound without a copy, so the caller's view must
  // stay valid until the loop ends.
  if (workspace_id) statement->bind_all(*workspace_id);
  std::vector<IndexedDoc> documents;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    auto document = read_document_head(*statement);
    if (!document) continue;
    // Unlike the six head columns, these two do not cost the row its place: an unreadable value
    // becomes "default" or 0.
    document->workspace_id = statement->text(6).value_or("default");
    document->chunk_count = statement->integer(7).value_or(0);
    documents.push_back(std::move(*document));
  }
  return documents;
}

Result<void> delete_indexed_document_by_id(int64_t id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto transaction = WriteTransaction::begin(*database);
  if (!transaction) return fail(transaction.error());
  // An early return from this loop destroys the uncommitted transaction, which rolls back, so
  // chunks are not removed without their document row. The transaction is declared after the
  // database and is therefore destroyed before the connection closes.
  for (const auto sql : {"DELETE FROM rag_chunks WHERE doc_id = ?1", "DELETE FROM indexed_documents WHERE id = ?1"}) {
    auto statement = database->prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto deleted = statement->bind_all(id).run(); !deleted) return deleted;
  }
  // If the commit fails, the transaction still holds its database pointer and its destructor rolls
  // back.
  return transaction->commit();
}

Result<std::unordered_map<std::string, std::vector<KnownDocument>>> get_known_documents_by_path(
    std::string_view workspace_id) {
  auto database = open_store();
  if (!database) return fail(database.error());
  auto statement = database->prepare(kListWorkspacePaths);
  if (!statement) return fail(statement.error());
  statement->bind_all(workspace_id);
  std::unordered_map<std::string, std::vector<KnownDocument>> known;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    auto document = read_document_head(*statement);
    if (!document) continue;
    // Moving the path out leaves the id and size readable. Appending keeps the query's descending
    // ids: documents 3 and 7 under one path are stored as 7, 3.
    known[std::move(document->path)].push_back(KnownDocument{document->id, document->size_bytes});
  }
  return known;
}

}  // namespace quorvane::store
