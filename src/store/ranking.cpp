/*
 * Prepares a query and computes the term and vector measures that the blend in the header
 * combines. compute_bm25_score only tokenises and counts; the formula itself is in
 * term_score_from_counts, so a caller that already has the counts gets the same floats from it.
 */
#include "store/ranking.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "common/unicode_case.h"
#include "store/text_terms.h"

namespace quorvane::store {
namespace {

constexpr float kK1 = 1.5f;
constexpr float kB = 0.75f;
// Must stay kK1 + 1: it is the limit a term's contribution approaches as its count grows, and the
// final division relies on that.
constexpr float kK1PlusOne = 2.5f;

}  // namespace

// The embedding is computed from the query as given, the terms and the phrase from its lower-cased
// form.
PreparedQuery prepare_query(std::string_view query) {
  PreparedQuery prepared;
  prepared.vector = compute_local_embedding(query);
  const std::string lowered = to_lower_unicode(query);
  prepared.terms = tokenize_terms(lowered);
  prepared.phrase = std::string(trim(lowered));
  return prepared;
}

float average_chunk_length(uint64_t total_words, size_t chunk_count) {
  const float average = static_cast<float>(total_words) / static_cast<float>(chunk_count);
  return std::max(average, 1.0f);
}

uint64_t chunk_word_count(std::string_view content) { return std::max<uint64_t>(count_words(content), 1); }

float term_score_from_counts(std::span<const uint32_t> term_frequencies, size_t chunk_terms, float average_length) {
  if (term_frequencies.empty()) return 0.0f;
  const auto length = static_cast<float>(std::max<size_t>(chunk_terms, 1));
  // A chunk of average length gives k = 1.5, one twice as long 2.625, so the same count earns less
  // in a longer chunk.
  const float k = ((length / average_length) * kB + (1.0f - kB)) * kK1;
  float sum = 0.0f;
  for (const uint32_t count : term_frequencies) {
    if (count == 0) continue;
    const auto tf = static_cast<float>(count);
    sum += tf * kK1PlusOne / (k + tf);
  }
  // Divides by the most that all query terms could reach, absent ones included. At k = 1.5 a
  // single term found once scores 2.5 / 2.5 / 2.5 = 0.4, found three times about 0.67.
  return std::min(sum / (static_cast<float>(term_frequencies.size()) * kK1PlusOne), 1.0f);
}

float compute_bm25_score(std::span<const std::string> query_terms, std::string_view chunk_text, float average_length) {
  if (query_terms.empty()) return 0.0f;
  const std::vector<std::string> chunk_terms = tokenize_terms(chunk_text);
  if (chunk_terms.empty()) return 0.0f;
  std::vector<uint32_t> frequencies;
  frequencies.reserve(query_terms.size());
  // A term repeated in the query is counted again for each repeat and so weighs more.
  for (const std::string& term : query_terms) {
    frequencies.push_back(static_cast<uint32_t>(std::count(chunk_terms.begin(), chunk_terms.end(), term)));
  }
  return term_score_from_counts(frequencies, chunk_terms.size(), average_length);
}

float full_dot_product(const Embedding& query, const Embedding& chunk) {
  float dot = 0.0f;
  // Float addition depends on its order, so regrouping this sum could change the last bits of a
  // score.
  for (size_t i = 0; i < query.size(); ++i) dot += query[i] * chunk[i];
  return dot;
}

}  // namespace quorvane::store
