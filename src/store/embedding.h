#pragma once
// The offline hashed embedding shared by retrieval and the API server's embedding fallback.
#include <array>
#include <string_view>

namespace quorvane::store {

inline constexpr size_t kEmbeddingDimensions = 128;
using Embedding = std::array<float, kEmbeddingDimensions>;

// 128-dimensional hashed, L2-normalised embedding of `text` (any text, the empty text included).
// Pure: the same text always gives the same vector.
Embedding compute_local_embedding(std::string_view text);

}  // namespace quorvane::store
