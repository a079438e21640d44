/*
 * Lists and stores the workspaces that indexed documents refer to by workspace_id. Both functions
 * open the store for themselves and work out the document count from indexed_documents, so no
 * stored counter has to be kept in step.
 */
#include "store/workspaces.h"

#include "store/schema.h"

namespace quorvane::store {

Result<std::vector<RagWorkspace>> list_rag_workspaces() {
  auto database = open_store();
  if (!database) return fail(database.error());
  // The count is a subquery so that a workspace without documents is still listed, with 0. Equal
  // creation times fall back to rowid, which keeps the order stable.
  auto statement = database->prepare(
      "SELECT w.id, w.name, w.description, "
      "(SELECT COUNT(*) FROM indexed_documents d WHERE d.workspace_id = w.id) "
      "FROM rag_workspaces w ORDER BY w.created_at ASC, w.rowid ASC");
  if (!statement) return fail(statement.error());
  std::vector<RagWorkspace> workspaces;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    auto id = statement->text(0);
    auto name = statement->text(1);
    auto description = statement->text(2);
    const auto doc_count = statement->integer(3);
    if (!id || !name || !description || !doc_count) continue;
    workspaces.push_back({std::move(*id), std::move(*name), std::move(*description), *doc_count});
  }
  return workspaces;
}

Result<RagWorkspace> create_rag_workspace(std::string_view id, std::string_view name, std::string_view description) {
  auto database = open_store();
  if (!database) return fail(database.error());
  // REPLACE deletes the old row and inserts a new one, and created_at is left to the schema.
  auto insert = database->prepare("INSERT OR REPLACE INTO rag_workspaces (id, name, description) VALUES (?1, ?2, ?3)");
  if (!insert) return fail(insert.error());
  if (auto stored = insert->bind_all(id, name, description).run(); !stored) return fail(stored.error());
  // Documents may already carry this id, as when a workspace is replaced, so the 0 is only a
  // starting value.
  RagWorkspace workspace{std::string(id), std::string(name), std::string(description), 0};
  auto count = database->prepare("SELECT COUNT(*) FROM indexed_documents WHERE workspace_id = ?1");
  if (!count) return fail(count.error());
  if (auto row = count->bind_all(id).step(); row && *row) workspace.doc_count = count->integer(0).value_or(0);
  return workspace;
}

}  // namespace quorvane::store
