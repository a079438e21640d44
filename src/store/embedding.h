#pragma once
// The offline hashed embedding shared by retrieval and the API server's embedding fallback.
// Stored vectors and other desktops depend on it to the last bit: every sum is a 32-bit float
// addition in a fixed order.
#include <array>
#include <string_view>

namespace quorvane::store {

inline constexpr size_t kEmbeddingDimensions = 128;
using Embedding = std::array<float, kEmbeddingDimensions>;

// 128-dimensional hashed, L2-normalised embedding of `text` (any text, the empty text included).
// Pure: the same text always gives the same vector.
Embedding compute_local_embedding(std::string_view text);

// The same for text that is already lower-cased (callers that need the lower-cased text anyway).
Embedding embed_lowercased(std::string_view lowered);

}  // namespace quorvane::store
