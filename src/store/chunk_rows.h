#pragma once
// Reading `rag_chunks` rows for retrieval: the columns, and which rows count as readable.
#include <cstdint>
#include <optional>
#include <string>

#include "store/database.h"

namespace quorvane::store {

// Columns in the order read_chunk_row expects.
#define QUORVANE_CHUNK_COLUMNS "id, doc_id, doc_name, workspace_id, chunk_index, content, embedding_json"

struct StoredChunk {
  int64_t id = 0;
  int64_t doc_id = 0;
  std::string doc_name;
  std::string workspace_id;
  int64_t chunk_index = 0;
  std::string content;
  std::string embedding_json;  // as stored; parse_embedding_json reads it
};

// nullopt for a row whose columns cannot be read as integers and texts (it is skipped).
std::optional<StoredChunk> read_chunk_row(const Statement& row);

}  // namespace quorvane::store
