#pragma once
// How an embedding is kept in `rag_chunks.embedding_json`: a JSON array of numbers.
#include <optional>
#include <string>
#include <string_view>

#include "store/embedding.h"

namespace quorvane::store {

// The 128 components, each in the shortest decimal form that reads back as the same 32-bit float.
std::string embedding_to_json(const Embedding& vector);

// Reads a stored embedding. nullopt when the text is not a JSON array of numbers or holds another
// number of them than 128 (such a chunk has no vector part). Numbers are read as doubles and then
// narrowed to 32-bit floats, so any JSON number form is accepted.
std::optional<Embedding> parse_embedding_json(std::string_view text);

}  // namespace quorvane::store
