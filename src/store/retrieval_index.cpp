#include "store/retrieval_index.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/unicode_case.h"
#include "store/embedding_json.h"
#include "store/text_terms.h"

namespace quorvane::store {
namespace {

// Chunks scored side by side: a block holds each dimension of kLanes chunks contiguously, so a query
// streams one row per non-zero query component while each lane sums its own chunk's products in
// dimension order (exactly the sequential sum).
constexpr size_t kLanes = 1024;
constexpr size_t kBlockFloats = kEmbeddingDimensions * kLanes;

bool better(const WorkspaceIndex::Hit& a, const WorkspaceIndex::Hit& b) {
  return a.score > b.score || (a.score == b.score && a.position < b.position);
}

// Keeps the best `limit` hits offered; `sorted()` gives them best first.
class TopHits {
 public:
  explicit TopHits(size_t limit) : limit_(limit) { heap_.reserve(std::min<size_t>(limit, 4096)); }
  void offer(const WorkspaceIndex::Hit& hit) {
    if (heap_.size() < limit_) {
      heap_.push_back(hit);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (better(hit, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = hit;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  bool full() const { return heap_.size() == limit_; }
  const WorkspaceIndex::Hit& worst() const { return heap_.front(); }
  std::vector<WorkspaceIndex::Hit> sorted() && {
    std::sort(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  size_t limit_;
  std::vector<WorkspaceIndex::Hit> heap_;
};

uint32_t saturate32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

}  // namespace

void WorkspaceIndex::reserve_more(size_t rows) {
  const size_t positions = position_count() + rows;
  ids_.reserve(positions);
  doc_ids_.reserve(positions);
  chunk_indexes_.reserve(positions);
  doc_name_refs_.reserve(positions);
  word_counts_.reserve(positions);
  term_counts_.reserve(positions);
  vector_kinds_.reserve(positions);
  alive_.reserve(positions);
  lowered_starts_.reserve(positions);
  blocks_.reserve((positions + kLanes - 1) / kLanes * kBlockFloats);
  // Chunks are 650 characters or fewer, mostly single bytes; the measured mean once there is one.
  const size_t mean_text = position_count() > 0 ? lowered_.size() / position_count() + 1 : 700;
  lowered_.reserve(lowered_.size() + rows * mean_text);
}

PreparedChunk prepare_chunk(StoredChunk&& row) {
  PreparedChunk prepared;
  prepared.embedding = parse_embedding_json(row.embedding_json);
  prepared.words = chunk_word_count(row.content);
  prepared.lowered = to_lower_unicode(row.content);
  // Positions, not views: a short string's text moves with the string object.
  std::vector<PreparedChunk::Term> occurrences;
  for_each_lowercased_term(prepared.lowered, [&](std::string_view term) {
    occurrences.push_back({TermDictionary::hash(term), static_cast<uint32_t>(term.data() - prepared.lowered.data()),
                           static_cast<uint32_t>(term.size()), 1});
  });
  prepared.term_total = occurrences.size();
  // Equal terms side by side, counted once each, so that the index makes one dictionary lookup and
  // one posting per distinct term. Sorting compares hashes only; a run of equal hashes is split by
  // text (distinct terms sharing a hash are rare but possible).
  const std::string_view lowered = prepared.lowered;
  const auto text_of = [&](const PreparedChunk::Term& term) { return lowered.substr(term.offset, term.length); };
  std::sort(occurrences.begin(), occurrences.end(),
            [](const auto& a, const auto& b) { return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset; });
  for (size_t i = 0; i < occurrences.size();) {
    size_t end = i + 1;
    while (end < occurrences.size() && occurrences[end].hash == occurrences[i].hash) ++end;
    for (size_t first = i; first < end; ++first) {
      if (occurrences[first].count == 0) continue;  // counted with an earlier equal text
      uint32_t count = 1;
      for (size_t other = first + 1; other < end; ++other) {
        if (occurrences[other].count != 0 && text_of(occurrences[other]) == text_of(occurrences[first])) {
          occurrences[other].count = 0;
          ++count;
        }
      }
      prepared.terms.push_back({occurrences[first].hash, occurrences[first].offset, occurrences[first].length, count});
    }
    i = end;
  }
  prepared.row = std::move(row);
  return prepared;
}

void WorkspaceIndex::append(PreparedChunk&& prepared) {
  StoredChunk& chunk = prepared.row;
  const size_t position = position_count();
  max_id_ = std::max(max_id_, chunk.id);
  ids_.push_back(chunk.id);
  doc_ids_.push_back(chunk.doc_id);
  chunk_indexes_.push_back(chunk.chunk_index);

  auto [name, inserted] = doc_name_lookup_.try_emplace(chunk.doc_name, static_cast<uint32_t>(doc_names_.size()));
  if (inserted) doc_names_.push_back(chunk.doc_name);
  doc_name_refs_.push_back(name->second);
  word_counts_.push_back(saturate32(prepared.words));

  const std::string_view lowered = prepared.lowered;
  term_counts_.push_back(saturate32(prepared.term_total));
  for (const PreparedChunk::Term& term : prepared.terms) {
    const uint32_t id = terms_.find_or_add(lowered.substr(term.offset, term.length), term.hash);
    if (id == postings_.size()) postings_.emplace_back();
    postings_[id].push_back({static_cast<uint32_t>(position), term.count});
  }

  if (position % kLanes == 0) blocks_.resize(blocks_.size() + kBlockFloats, 0.0f);
  VectorKind kind = VectorKind::None;
  if (prepared.embedding) {
    kind = VectorKind::Finite;
    float* block = blocks_.data() + (position / kLanes) * kBlockFloats;
    for (size_t d = 0; d < kEmbeddingDimensions; ++d) {
      const float component = (*prepared.embedding)[d];
      if (!std::isfinite(component)) kind = VectorKind::NonFinite;
      block[d * kLanes + position % kLanes] = component;
    }
  }
  vector_kinds_.push_back(kind);

  lowered_starts_.push_back(lowered_.size());
  lowered_ += prepared.lowered;
  alive_.push_back(1);
  ++live_count_;
  live_words_ += prepared.words;
}

void WorkspaceIndex::note_skipped_row(int64_t id) {
  max_id_ = std::max(max_id_, id);
  skipped_ids_.push_back(id);
}

void WorkspaceIndex::retain(std::span<const int64_t> live_ids) {
  size_t next = 0;
  for (size_t position = 0; position < position_count(); ++position) {
    if (alive_[position] == 0) continue;
    while (next < live_ids.size() && live_ids[next] < ids_[position]) ++next;
    if (next < live_ids.size() && live_ids[next] == ids_[position]) continue;
    alive_[position] = 0;
    --live_count_;
    live_words_ -= word_counts_[position];
  }
  std::erase_if(skipped_ids_, [&](int64_t id) { return !std::binary_search(live_ids.begin(), live_ids.end(), id); });
  const size_t removed = position_count() - live_count_;
  if (removed > 1024 && removed > live_count_ / 4) compact();
}

void WorkspaceIndex::clear() { *this = WorkspaceIndex(); }

// Rebuilds the per-position arrays without the removed chunks (storage order is kept).
void WorkspaceIndex::compact() {
  WorkspaceIndex kept;
  kept.max_id_ = max_id_;
  kept.skipped_ids_ = skipped_ids_;
  kept.terms_ = std::move(terms_);
  kept.postings_.resize(postings_.size());
  std::vector<uint32_t> new_position(position_count(), UINT32_MAX);
  for (size_t position = 0; position < position_count(); ++position) {
    if (alive_[position] == 0) continue;
    const size_t target = kept.position_count();
    new_position[position] = static_cast<uint32_t>(target);
    kept.ids_.push_back(ids_[position]);
    kept.doc_ids_.push_back(doc_ids_[position]);
    kept.chunk_indexes_.push_back(chunk_indexes_[position]);
    const std::string& name = doc_name(position);
    auto [found, inserted] = kept.doc_name_lookup_.try_emplace(name, static_cast<uint32_t>(kept.doc_names_.size()));
    if (inserted) kept.doc_names_.push_back(name);
    kept.doc_name_refs_.push_back(found->second);
    kept.word_counts_.push_back(word_counts_[position]);
    kept.term_counts_.push_back(term_counts_[position]);
    kept.vector_kinds_.push_back(vector_kinds_[position]);
    if (target % kLanes == 0) kept.blocks_.resize(kept.blocks_.size() + kBlockFloats, 0.0f);
    for (size_t d = 0; d < kEmbeddingDimensions; ++d) {
      kept.blocks_[(target / kLanes) * kBlockFloats + d * kLanes + target % kLanes] = stored_component(position, d);
    }
    kept.lowered_starts_.push_back(kept.lowered_.size());
    kept.lowered_ += lowered_text(position);
    kept.alive_.push_back(1);
    ++kept.live_count_;
    kept.live_words_ += word_counts_[position];
  }
  for (size_t term = 0; term < postings_.size(); ++term) {
    for (const Posting& posting : postings_[term]) {
      const uint32_t target = new_position[posting.position];
      if (target != UINT32_MAX) kept.postings_[term].push_back({target, posting.count});
    }
  }
  *this = std::move(kept);
}

size_t WorkspaceIndex::memory_bytes() const {
  size_t bytes = ids_.capacity() * sizeof(int64_t) * 3 + doc_name_refs_.capacity() * sizeof(uint32_t) * 3 +
                 vector_kinds_.capacity() + alive_.capacity() + blocks_.capacity() * sizeof(float) +
                 lowered_.capacity() + lowered_starts_.capacity() * sizeof(uint64_t);
  for (const auto& list : postings_) bytes += list.capacity() * sizeof(Posting) + sizeof(list);
  bytes += terms_.memory_bytes();
  for (const auto& name : doc_names_) bytes += name.capacity() * 2 + 48;
  bytes += (vector_parts_.capacity() + term_parts_.capacity()) * sizeof(float) +
           term_counts_scratch_.capacity() * sizeof(uint32_t);
  return bytes;
}

std::string_view WorkspaceIndex::lowered_text(size_t position) const {
  const size_t start = lowered_starts_[position];
  const size_t end = position + 1 < position_count() ? lowered_starts_[position + 1] : lowered_.size();
  return std::string_view(lowered_).substr(start, end - start);
}

float WorkspaceIndex::stored_component(size_t position, size_t dimension) const {
  return blocks_[(position / kLanes) * kBlockFloats + dimension * kLanes + position % kLanes];
}

void WorkspaceIndex::compute_vector_parts(const Embedding& query) {
  const size_t positions = position_count();
  vector_parts_.assign(positions, 0.0f);
  // A zero query component adds an exact zero to every finite chunk's sum: skipping it changes nothing.
  std::vector<size_t> dimensions;
  for (size_t d = 0; d < kEmbeddingDimensions; ++d) {
    if (query[d] != 0.0f) dimensions.push_back(d);
  }
  for (size_t block = 0; block * kLanes < positions; ++block) {
    float sums[kLanes] = {};
    const float* base = blocks_.data() + block * kBlockFloats;
    for (const size_t d : dimensions) {
      const float weight = query[d];
      const float* lanes = base + d * kLanes;
      for (size_t lane = 0; lane < kLanes; ++lane) sums[lane] += weight * lanes[lane];
    }
    const size_t end = std::min(positions, (block + 1) * kLanes);
    for (size_t position = block * kLanes; position < end; ++position) {
      if (vector_kinds_[position] == VectorKind::Finite) vector_parts_[position] = vector_part_of(sums[position % kLanes]);
    }
  }
  // Foreign vectors with infinities: every product counts (0 x inf), so sum them all in order.
  for (size_t position = 0; position < positions; ++position) {
    if (vector_kinds_[position] != VectorKind::NonFinite) continue;
    Embedding stored{};
    for (size_t d = 0; d < kEmbeddingDimensions; ++d) stored[d] = stored_component(position, d);
    vector_parts_[position] = vector_part_of(full_dot_product(query, stored));
  }
}

void WorkspaceIndex::compute_term_parts(const std::vector<std::string>& terms, float average_length) {
  const size_t positions = position_count();
  term_parts_.assign(positions, 0.0f);
  // Distinct query terms that some chunk holds get a slot; a term no chunk holds always counts 0.
  std::vector<uint32_t> slot_terms;
  term_slots_.assign(terms.size(), -1);
  for (size_t j = 0; j < terms.size(); ++j) {
    const auto found = terms_.find(terms[j]);
    if (!found) continue;
    const auto existing = std::find(slot_terms.begin(), slot_terms.end(), *found);
    term_slots_[j] = static_cast<int>(existing - slot_terms.begin());
    if (existing == slot_terms.end()) slot_terms.push_back(*found);
  }
  slot_count_ = slot_terms.size();
  if (slot_count_ == 0) return;
  if (term_counts_scratch_.size() < positions * slot_count_) term_counts_scratch_.resize(positions * slot_count_, 0);
  touched_flags_.resize(positions, 0);
  for (size_t slot = 0; slot < slot_count_; ++slot) {
    for (const Posting& posting : postings_[slot_terms[slot]]) {
      if (alive_[posting.position] == 0) continue;
      term_counts_scratch_[posting.position * slot_count_ + slot] = posting.count;
      if (touched_flags_[posting.position] == 0) {
        touched_flags_[posting.position] = 1;
        touched_.push_back(posting.position);
      }
    }
  }
  std::vector<uint32_t> frequencies(terms.size(), 0);
  for (const uint32_t position : touched_) {
    for (size_t j = 0; j < terms.size(); ++j) {
      frequencies[j] = term_slots_[j] < 0 ? 0 : term_counts_scratch_[position * slot_count_ + static_cast<size_t>(term_slots_[j])];
    }
    term_parts_[position] = term_score_from_counts(frequencies, term_counts_[position], average_length);
  }
}

WorkspaceIndex::PhraseFilter WorkspaceIndex::phrase_filter(const PreparedQuery& query) const {
  PhraseFilter filter;
  size_t fewest_postings = SIZE_MAX;
  for_each_lowercased_term(query.phrase, [&](std::string_view term) {
    const size_t offset = static_cast<size_t>(term.data() - query.phrase.data());
    if (offset == 0 || offset + term.size() == query.phrase.size()) return;
    const auto found = terms_.find(term);
    if (!found) {
      filter.possible = false;
      return;
    }
    for (size_t j = 0; j < query.terms.size(); ++j) {
      if (query.terms[j] != term || term_slots_[j] < 0) continue;
      if (postings_[*found].size() < fewest_postings) {
        fewest_postings = postings_[*found].size();
        filter.interior_slot = term_slots_[j];
      }
      break;
    }
  });
  return filter;
}

bool WorkspaceIndex::holds_phrase(size_t position, std::string_view phrase, int interior_slot) const {
  if (interior_slot >= 0 &&
      term_counts_scratch_[position * slot_count_ + static_cast<size_t>(interior_slot)] == 0) {
    return false;
  }
  const std::string_view text = lowered_text(position);
  return memmem(text.data(), text.size(), phrase.data(), phrase.size()) != nullptr;
}

std::vector<WorkspaceIndex::Hit> WorkspaceIndex::rank(const PreparedQuery& query, uint64_t top_k) {
  if (live_count_ == 0 || top_k == 0) return {};
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(top_k, live_count_));
  const float average = average_chunk_length(live_words_, live_count_);
  compute_vector_parts(query.vector);
  compute_term_parts(query.terms, average);
  const size_t positions = position_count();
  // Vector and term parts combined once; the phrase bonus is all that is left per chunk.
  for (size_t position = 0; position < positions; ++position) {
    vector_parts_[position] = score_before_bonus(vector_parts_[position], term_parts_[position]);
  }
  const std::vector<float>& before_bonus = vector_parts_;

  std::vector<Hit> result;
  if (query.phrase.empty()) {
    TopHits top(limit);
    for (size_t position = 0; position < positions; ++position) {
      if (alive_[position] != 0) top.offer({position, final_score(before_bonus[position], false)});
    }
    result = std::move(top).sorted();
  } else {
    // A chunk that cannot reach the k-th best score without bonuses even with the bonus needs no
    // phrase test: the final k-th best is at least that high.
    std::optional<Hit> threshold;
    if (limit < live_count_) {
      TopHits without_bonus(limit);
      for (size_t position = 0; position < positions; ++position) {
        if (alive_[position] != 0) without_bonus.offer({position, final_score(before_bonus[position], false)});
      }
      threshold = without_bonus.worst();
    }
    const PhraseFilter filter = phrase_filter(query);
    TopHits top(limit);
    for (size_t position = 0; position < positions; ++position) {
      if (alive_[position] == 0) continue;
      const Hit upper{position, final_score(before_bonus[position], true)};
      if (threshold && better(*threshold, upper)) continue;
      if (filter.possible && holds_phrase(position, query.phrase, filter.interior_slot)) {
        top.offer(upper);
      } else {
        top.offer({position, final_score(before_bonus[position], false)});
      }
    }
    result = std::move(top).sorted();
  }

  for (const uint32_t position : touched_) {
    std::fill_n(term_counts_scratch_.begin() + static_cast<std::ptrdiff_t>(position * slot_count_), slot_count_, 0U);
    touched_flags_[position] = 0;
  }
  touched_.clear();
  return result;
}

}  // namespace quorvane::store
