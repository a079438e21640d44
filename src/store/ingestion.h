#pragma once
// The one writer of documents and chunks: a document row plus its chunks with their embeddings,
// written in one transaction, so a reader (or a crash) never sees a document with part of its chunks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

struct NewDocument {
  std::string_view workspace_id;
  std::string_view name;
  std::string_view path;
  int64_t size_bytes = 0;
  std::string_view summary;  // stored as given, never derived from the content
  std::string_view content;  // cut into chunks (chunking.h)
};

// Stores the document (creating its workspace, named after its id, when there is none) and answers
// it with its stored created_at and the number of its chunks.
Result<IndexedDoc> add_indexed_document_in_workspace(const NewDocument& document);

struct DocumentWrite {
  NewDocument document;
  std::optional<int64_t> replaced_id;  // a document deleted (with its chunks) in the same transaction
};

// Stores several documents in one transaction: all of them, or none and the error.
Result<std::vector<IndexedDoc>> store_documents(std::span<const DocumentWrite> requests);

// The first line that is not blank, trimmed, cut to 120 characters; nullopt when every line is blank.
// Lines end at line feeds, a carriage return before one belonging to the break.
std::optional<std::string> first_line_summary(std::string_view content);

}  // namespace quorvane::store
