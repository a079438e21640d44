#pragma once
// The hybrid ranking formula: 0.62 x cosine of the hashed embeddings, plus 0.38 x a BM25-style term
// score without inverse document frequency (k1 1.5, b 0.75), plus 0.15 when the chunk holds the whole
// query as a phrase; capped at 1. Every step is 32-bit float arithmetic in a fixed order, so the
// scan and the in-memory index give bit-identical scores.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/embedding.h"

namespace quorvane::store {

inline constexpr size_t kDefaultTopK = 4;

// What a query contributes to every chunk's score, computed once per query.
struct PreparedQuery {
  Embedding vector{};
  std::vector<std::string> terms;  // in order, repeats kept
  std::string phrase;              // the lower-cased query trimmed of white space
};

PreparedQuery prepare_query(std::string_view query);

// max(average white-space words per chunk, 1); a chunk with no words counts as one word.
float average_chunk_length(uint64_t total_words, size_t chunk_count);
// Words a chunk contributes to that average.
uint64_t chunk_word_count(std::string_view content);

// The term score from the counts of each query term in the chunk (in query order) and the chunk's
// number of terms.
float term_score_from_counts(std::span<const uint32_t> term_frequencies, size_t chunk_terms,
                             float average_length);

// The term score of a chunk's text, tokenising it.
float compute_bm25_score(std::span<const std::string> query_terms, std::string_view chunk_text, float average_length);

// Dot product summed over all components in index order.
float full_dot_product(const Embedding& query, const Embedding& chunk);

// 0.62 x max(dot, 0); fmax, not std::max: a NaN product (only from foreign non-finite vectors)
// counts as no similarity.
inline float vector_part_of(float dot_product) { return 0.62f * std::fmax(dot_product, 0.0f); }

// The blend is vector part + 0.38 x term part + phrase bonus, added in that order and capped at 1;
// split in two so a ranking can compute the common part once.
inline float score_before_bonus(float vector_part, float term_part) { return vector_part + 0.38f * term_part; }
inline float final_score(float before_bonus, bool has_phrase) {
  return std::min(before_bonus + (has_phrase ? 0.15f : 0.0f), 1.0f);
}
inline float blend_score(float vector_part, float term_part, bool has_phrase) {
  return final_score(score_before_bonus(vector_part, term_part), has_phrase);
}

}  // namespace quorvane::store
