#include "store/embedding.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "common/unicode_case.h"
#include "store/text_terms.h"

namespace quorvane::store {
namespace {

// FNV-1a over the bytes with the given width's offset basis and prime.
template <typename Hash>
Hash fnv1a(std::string_view bytes, Hash offset_basis, Hash prime) {
  Hash hash = offset_basis;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= prime;
  }
  return hash;
}

uint64_t fnv1a_64(std::string_view bytes) { return fnv1a<uint64_t>(bytes, 0xcbf29ce484222325ULL, 0x100000001b3ULL); }
uint32_t fnv1a_32(std::string_view bytes) { return fnv1a<uint32_t>(bytes, 0x811c9dc5U, 0x01000193U); }

// The token's own slot, then one slot per three-byte window of the token (windows may cut a
// multi-byte character; they never cross into the next token).
void add_term_to_embedding(std::string_view term, Embedding& vector) {
  vector[fnv1a_64(term) % kEmbeddingDimensions] += 1.0f;
  if (term.size() < 3) return;
  for (size_t start = 0; start + 3 <= term.size(); ++start) {
    vector[fnv1a_32(term.substr(start, 3)) % kEmbeddingDimensions] += 0.45f;
  }
}

// Divides by the Euclidean length summed in index order; a (near) zero vector stays as it is.
void normalise_embedding(Embedding& vector) {
  float sum_of_squares = 0.0f;
  for (const float component : vector) sum_of_squares += component * component;
  const float length = std::sqrt(sum_of_squares);
  if (length > 0.000001f) {
    for (float& component : vector) component /= length;
  }
}

}  // namespace

Embedding embed_lowercased(std::string_view lowered) {
  Embedding vector{};
  for_each_lowercased_term(lowered, [&](std::string_view term) { add_term_to_embedding(term, vector); });
  normalise_embedding(vector);
  return vector;
}

Embedding compute_local_embedding(std::string_view text) { return embed_lowercased(to_lower_unicode(text)); }

}  // namespace quorvane::store
