/*
 * Ranks one workspace in two passes over chunks held in memory. The first pass reads the rows and
 * sums their words, because the term score of a single chunk depends on the average length of all
 * of them. The second blends vector, term and phrase parts into one score per chunk, and the
 * sorted hits are then cut to the requested count.
 */
#include "store/retrieval_scan.h"

#include <algorithm>

#include "common/unicode_case.h"
#include "store/chunk_rows.h"
#include "store/embedding_json.h"
#include "store/ranking.h"
#include "store/text_terms.h"

namespace quorvane::store {

Result<std::vector<RagSearchHit>> rank_workspace_by_scan(Database& database, std::string_view workspace_id,
                                                         std::string_view query, uint64_t top_k) {
  const PreparedQuery prepared = prepare_query(query);
  auto statement = database.prepare("SELECT " QUORVANE_CHUNK_COLUMNS " FROM rag_chunks WHERE workspace_id = ?1");
  if (!statement) return fail(statement.error());
  statement->bind_all(workspace_id);
  std::vector<StoredChunk> chunks;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    // A row that read_chunk_row cannot turn into a chunk is left out entirely, so it counts
    // neither as a hit nor towards the average length.
    if (auto chunk = read_chunk_row(*statement)) chunks.push_back(std::move(*chunk));
  }
  if (chunks.empty()) return std::vector<RagSearchHit>{};

  uint64_t total_words = 0;
  for (const auto& chunk : chunks) total_words += chunk_word_count(chunk.content);
  const float average = average_chunk_length(total_words, chunks.size());

  std::vector<RagSearchHit> hits;
  hits.reserve(chunks.size());
  for (auto& chunk : chunks) {
    const auto embedding = parse_embedding_json(chunk.embedding_json);
    // A chunk whose embedding does not parse still competes, on its terms and phrase alone.
    const float vector_part = embedding ? vector_part_of(full_dot_product(prepared.vector, *embedding)) : 0.0f;
    const float term_part = compute_bm25_score(prepared.terms, chunk.content, average);
    // The empty check comes first because find() locates an empty string at position 0 of every
    // text, which would give each chunk the phrase bonus.
    const bool phrase =
        !prepared.phrase.empty() && to_lower_unicode(chunk.content).find(prepared.phrase) != std::string::npos;
    // Content is moved out only here, after the term score and the phrase test have read it.
    hits.push_back({chunk.id, chunk.doc_id, std::move(chunk.doc_name), std::move(chunk.workspace_id),
                    chunk.chunk_index, std::move(chunk.content), blend_score(vector_part, term_part, phrase)});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const RagSearchHit& a, const RagSearchHit& b) { return a.score > b.score; });
  // Comparing before the cast keeps a huge top_k from being narrowed: with 3 hits, a top_k of 10
  // keeps all 3 and a top_k of 0 keeps none.
  if (top_k < hits.size()) hits.resize(static_cast<size_t>(top_k));
  return hits;
}

}  // namespace quorvane::store
