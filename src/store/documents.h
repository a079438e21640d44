#pragma once
// Indexed documents: listing and deletion. Documents are written by ingestion (ingestion.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

// Newest first, each with the number of its stored chunks; only the given workspace's documents
// when a workspace id is given.
Result<std::vector<IndexedDoc>> get_indexed_documents_by_workspace(std::optional<std::string_view> workspace_id);

// Deletes the document's chunks and its row in one transaction. An unknown id deletes nothing.
Result<void> delete_indexed_document_by_id(int64_t id);

struct KnownDocument {
  int64_t id = 0;
  int64_t size_bytes = 0;
};

// The workspace's documents by path, as the listing reads them, each path's documents newest first.
Result<std::unordered_map<std::string, std::vector<KnownDocument>>> get_known_documents_by_path(
    std::string_view workspace_id);

}  // namespace quorvane::store
