/*
 * Holds a workspace's chunks as parallel arrays indexed by position, with a term dictionary,
 * posting lists and blocks of embedding components, and scores them against a query.
 * prepare_chunk() derives what a row contributes, and append() gives it the next position; ids
 * must arrive in rising order, because later lookups search and merge by id. retain() merely flags
 * deleted chunks until compact() renumbers the rest. rank() fills member scratch arrays with
 * vector and term parts, adds the phrase bonus and selects the best hits. save() and load() share
 * one fixed section order.
 */
#include "store/retrieval_index.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/unicode_case.h"
#include "store/checked_file.h"
#include "store/embedding_json.h"
#include "store/text_terms.h"

namespace quorvane::store {
namespace {

// Chunks scored side by side: a block holds each dimension of kLanes chunks contiguously, so a query
// streams one row per non-zero query component while each lane sums its own chunk's products in
// dimension order (exactly the sequential sum).
constexpr size_t kLanes = 1024;
constexpr size_t kBlockFloats = kEmbeddingDimensions * kLanes;
// Index files hold the blocks as laid out here.
static_assert(kIndexFileFormat == 1 && kLanes == 1024 && kEmbeddingDimensions == 128,
              "a change of layout needs a new index file format");

// Equal scores go to the lower position, so the order of hits does not depend on how the heap
// happened to arrange them.
bool better(const WorkspaceIndex::Hit& a, const WorkspaceIndex::Hit& b) {
  return a.score > b.score || (a.score == b.score && a.position < b.position);
}

// Keeps the best `limit` hits offered; `sorted()` gives them best first.
class TopHits {
 public:
  // The reservation is capped, so a very large limit does not claim its memory before any hit is
  // offered.
  explicit TopHits(size_t limit) : limit_(limit) { heap_.reserve(std::min<size_t>(limit, 4096)); }
  // With better() as the heap's ordering, the front is the worst hit kept, which is the one a new
  // hit has to beat. The limit must be above zero, or front() would read an empty heap; rank()
  // returns early in that case.
  void offer(const WorkspaceIndex::Hit& hit) {
    if (heap_.size() < limit_) {
      heap_.push_back(hit);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (better(hit, heap_.front())) {
      // pop_heap moves the worst hit to the back, where it is overwritten, and push_heap then
      // restores the heap order.
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = hit;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  bool full() const { return heap_.size() == limit_; }
  // This is the k-th best hit only once `limit` hits have been offered; before the first offer
  // there is nothing to read.
  const WorkspaceIndex::Hit& worst() const { return heap_.front(); }
  std::vector<WorkspaceIndex::Hit> sorted() && {
    std::sort(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  size_t limit_;
  std::vector<WorkspaceIndex::Hit> heap_;
};

// Larger counts stick at UINT32_MAX instead of wrapping round to a small number.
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
  // Blocks are allocated whole, so the count rounds up: 1025 positions need (1025 + 1023) / 1024 =
  // 2 blocks.
  blocks_.reserve((positions + kLanes - 1) / kLanes * kBlockFloats);
  // Chunks are 650 characters or fewer, mostly single bytes; the measured mean once there is one.
  const size_t mean_text = position_count() > 0 ? lowered_.size() / position_count() + 1 : 700;
  lowered_.reserve(lowered_.size() + rows * mean_text);
}

// Works from the row alone and touches no index. Term offsets refer to the lowercased text, so
// `lowered` and `terms` must stay together until append() has read them.
PreparedChunk prepare_chunk(StoredChunk&& row) {
  PreparedChunk prepared;
  prepared.embedding = parse_embedding_json(row.embedding_json);
  prepared.words = chunk_word_count(row.content);
  prepared.lowered = to_lower_unicode(row.content);
  // Positions, not views: a short string's text moves with the string object.
  std::vector<PreparedChunk::Term> occurrences;
  for_each_lowercased_term(prepared.lowered, [&](std::string_view term) {
    // The offset comes from pointer subtraction, which needs each term to be a view into
    // prepared.lowered and not a copy.
    occurrences.push_back({TermDictionary::hash(term), static_cast<uint32_t>(term.data() - prepared.lowered.data()),
                           static_cast<uint32_t>(term.size()), 1});
  });
  // Taken before equal terms are merged, so repeats count: the terms red, blue, red give a total
  // of 3 but only two entries, red with count 2 and blue with count 1.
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
    // Within a run of equal hashes, a count of 0 marks an occurrence already added to an earlier
    // equal text. The comparison is quadratic in the length of the run.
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
  // The row is moved last because the steps above still read its content and embedding text.
  prepared.row = std::move(row);
  return prepared;
}

// Adds one chunk at the end of every per-position array. The arrays must grow together, since a
// position is the only link between them, and ids must rise from call to call because
// agrees_with() searches ids_ by bisection and retain() walks it in order.
void WorkspaceIndex::append(PreparedChunk&& prepared) {
  StoredChunk& chunk = prepared.row;
  const size_t position = position_count();
  max_id_ = std::max(max_id_, chunk.id);
  ids_.push_back(chunk.id);
  doc_ids_.push_back(chunk.doc_id);
  chunk_indexes_.push_back(chunk.chunk_index);

  // Document names are stored once and referred to by number. The number offered is the current
  // size of doc_names_, so a new name must be pushed there at once to keep lookup and list in
  // step.
  auto [name, inserted] = doc_name_lookup_.try_emplace(chunk.doc_name, static_cast<uint32_t>(doc_names_.size()));
  if (inserted) doc_names_.push_back(chunk.doc_name);
  doc_name_refs_.push_back(name->second);
  word_counts_.push_back(saturate32(prepared.words));

  const std::string_view lowered = prepared.lowered;
  term_counts_.push_back(saturate32(prepared.term_total));
  for (const PreparedChunk::Term& term : prepared.terms) {
    const uint32_t id = terms_.find_or_add(lowered.substr(term.offset, term.length), term.hash);
    // find_or_add() may just have created the id, so the posting lists are extended to cover it
    // before the posting is added.
    postings_.add_terms(terms_.size());
    postings_.add(id, {static_cast<uint32_t>(position), term.count});
  }

  // A new zero-filled block starts at positions 0, 1024, 2048 and so on. The zeros also stand in
  // for chunks without an embedding, whose kind stays None.
  if (position % kLanes == 0) blocks_.resize(blocks_.size() + kBlockFloats, 0.0f);
  VectorKind kind = VectorKind::None;
  if (prepared.embedding) {
    kind = VectorKind::Finite;
    float* block = blocks_.data() + (position / kLanes) * kBlockFloats;
    for (size_t d = 0; d < kEmbeddingDimensions; ++d) {
      const float component = (*prepared.embedding)[d];
      // A single infinite or NaN component moves the whole chunk to the slower path in
      // compute_vector_parts(), where zero query components are not skipped.
      if (!std::isfinite(component)) kind = VectorKind::NonFinite;
      block[d * kLanes + position % kLanes] = component;
    }
  }
  vector_kinds_.push_back(kind);

  // The start is recorded before the text is appended; a text ends where the next one starts, so
  // no length is stored.
  lowered_starts_.push_back(lowered_.size());
  lowered_.append(prepared.lowered.data(), prepared.lowered.size());
  alive_.push_back(1);
  ++live_count_;
  live_words_ += prepared.words;
}

// The row gets no position, but its id still raises max_id_ and is remembered until retain() no
// longer finds it among the live ids.
void WorkspaceIndex::note_skipped_row(int64_t id) {
  max_id_ = std::max(max_id_, id);
  skipped_ids_.push_back(id);
}

// `live_ids` must be in ascending order: it is merged with ids_ in one pass and searched by
// bisection below. With ids 3, 5, 9 and live ids 3, 9, only the chunk with id 5 is flagged. Its
// data stays in place, so other positions remain valid unless compaction follows.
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
  // Both conditions must hold, so small indexes are not rebuilt for a few deletions and large ones
  // wait for a sizeable share. 1025 removed chunks trigger it beside 4000 live ones (1025 > 1000),
  // but not beside 8000.
  if (removed > 1024 && removed > live_count_ / 4) compact();
}

void WorkspaceIndex::clear() { *this = WorkspaceIndex(); }

// Rebuilds the per-position arrays without the removed chunks (storage order is kept).
void WorkspaceIndex::compact() {
  WorkspaceIndex kept;
  kept.max_id_ = max_id_;
  kept.skipped_ids_ = skipped_ids_;
  // The dictionary is moved over unchanged, so term ids keep their meaning and the posting lists
  // can be copied id by id. Terms found only in removed chunks stay, with empty lists.
  kept.terms_ = std::move(terms_);
  kept.postings_.add_terms(postings_.term_count());
  // Maps old positions to new ones, with UINT32_MAX for removed chunks. If position 1 of 0, 1, 2
  // was removed, 0 maps to 0 and 2 maps to 1.
  std::vector<uint32_t> new_position(position_count(), UINT32_MAX);
  for (size_t position = 0; position < position_count(); ++position) {
    if (alive_[position] == 0) continue;
    const size_t target = kept.position_count();
    new_position[position] = static_cast<uint32_t>(target);
    kept.ids_.push_back(ids_[position]);
    kept.doc_ids_.push_back(doc_ids_[position]);
    kept.chunk_indexes_.push_back(chunk_indexes_[position]);
    const std::string& name = doc_name(position);
    // Names are numbered afresh, which drops those that only removed chunks used.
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
    const std::string_view text = lowered_text(position);
    kept.lowered_.append(text.data(), text.size());
    kept.alive_.push_back(1);
    ++kept.live_count_;
    kept.live_words_ += word_counts_[position];
  }
  // Postings hold positions, so they have to be renumbered through the map; those of removed
  // chunks are left out.
  for (uint32_t term = 0; term < postings_.term_count(); ++term) {
    postings_.for_each(term, [&](const Posting& posting) {
      const uint32_t target = new_position[posting.position];
      if (target != UINT32_MAX) kept.postings_.add(term, {target, posting.count});
    });
  }
  *this = std::move(kept);
}

size_t WorkspaceIndex::memory_bytes() const {
  // An estimate: arrays that grow together are counted through the capacity of one of them.
  size_t bytes = ids_.capacity() * sizeof(int64_t) * 3 + doc_name_refs_.capacity() * sizeof(uint32_t) * 3 +
                 vector_kinds_.capacity() + alive_.capacity() + blocks_.memory_bytes() +
                 lowered_.memory_bytes() + lowered_starts_.capacity() * sizeof(uint64_t);
  bytes += postings_.memory_bytes();
  bytes += terms_.memory_bytes();
  // Each name is held twice, in doc_names_ and as a key of doc_name_lookup_, hence the factor of
  // two.
  for (const auto& name : doc_names_) bytes += name.capacity() * 2 + 48;
  bytes += (vector_parts_.capacity() + term_parts_.capacity()) * sizeof(float) +
           term_counts_scratch_.capacity() * sizeof(uint32_t);
  return bytes;
}

// The order of the add() calls is the file's layout: load() reads sections by number in this same
// order, and read_summary() relies on the scalars coming first. Values assembled for the file live
// in the caller's scratch, so they outlast this call.
void WorkspaceIndex::save(CheckedFileWriter& out, FileScratch& scratch) const {
  scratch.scalars[0] = max_id_;
  scratch.scalars[1] = static_cast<int64_t>(live_count_);
  scratch.scalars[2] = static_cast<int64_t>(live_words_);
  scratch.name_ends.clear();
  scratch.names.clear();
  // Names are joined into one string with their end offsets beside it: "ab" and "cde" become
  // "abcde" with ends 2 and 5.
  for (const auto& name : doc_names_) {
    scratch.names += name;
    scratch.name_ends.push_back(scratch.names.size());
  }
  out.add(scratch.scalars, sizeof scratch.scalars);
  out.add(ids_);
  out.add(doc_ids_);
  out.add(chunk_indexes_);
  out.add(doc_name_refs_);
  out.add(word_counts_);
  out.add(term_counts_);
  out.add(vector_kinds_);
  out.add(alive_);
  out.add(blocks_);
  out.add(lowered_starts_);
  out.add(lowered_);
  out.add(scratch.name_ends);
  out.add(scratch.names);
  out.add(skipped_ids_);
  terms_.save(out, scratch.terms);
  postings_.save(out, scratch.posting_offsets, scratch.postings);
}

// Reads only the scalar section, giving the highest id and live count without loading the arrays.
// A negative count is refused, as it would turn into a huge size_t.
std::optional<WorkspaceIndex::FileSummary> WorkspaceIndex::read_summary(CheckedFileReader& in, size_t first_section) {
  std::vector<int64_t> scalars;  // as save() writes them
  if (!in.note(first_section, scalars) || !in.read_noted() || scalars.size() != 3 || scalars[1] < 0) return std::nullopt;
  return FileSummary{scalars[0], static_cast<size_t>(scalars[1])};
}

// Replaces whatever the index held. On any failure the index is left empty and false is returned,
// so a partly filled one is never left behind.
bool WorkspaceIndex::load(CheckedFileReader& in, size_t first_section) {
  clear();
  FileScratch read;
  std::vector<int64_t> scalars;
  size_t section = first_section;
  const auto note = [&](auto& items) { return in.note(section++, items); };
  // The large arrays are mapped, with room to grow by an eighth in place.
  const auto map = [&](auto& items) {
    const size_t at = section++;
    // The section number is checked before its size is asked for. The spare room is counted in
    // elements: a section of 8 blocks leaves room for one more.
    return at < in.section_count() && in.map(at, items, in.section_size(at) / sizeof(items[0]) / 8);
  };
  // The && chain runs left to right, so each array takes the next section number in the order
  // save() used, and the first failure stops the rest.
  bool noted = note(scalars) && note(ids_) && note(doc_ids_) && note(chunk_indexes_) && note(doc_name_refs_) &&
               note(word_counts_) && note(term_counts_) && note(vector_kinds_) && note(alive_) && map(blocks_) &&
               note(lowered_starts_) && map(lowered_) && note(read.name_ends) && note(read.names) && note(skipped_ids_);
  noted = noted && terms_.note_sections(in, section, read.terms);
  // The dictionary takes three sections and the postings two, which brings the total to 20 from
  // first_section on. The check below refuses a file with more or fewer.
  section += 3;
  noted = noted && postings_.note_sections(in, section, section + 1);
  section += 2;
  if (!noted || section != in.section_count() || !in.read_noted() || scalars.size() != 3 || !terms_.load(read.terms)) {
    clear();
    return false;
  }
  max_id_ = scalars[0];
  live_count_ = static_cast<size_t>(scalars[1]);
  live_words_ = static_cast<uint64_t>(scalars[2]);
  bool names_fit = true;
  // `start` is the previous name's end. An end that goes backwards or past the text stops the loop
  // before substr() can use it.
  for (size_t ref = 0, start = 0; names_fit && ref < read.name_ends.size(); start = read.name_ends[ref], ++ref) {
    names_fit = read.name_ends[ref] >= start && read.name_ends[ref] <= read.names.size();
    if (names_fit) doc_names_.push_back(read.names.substr(start, read.name_ends[ref] - start));
  }
  // consistent() compares name references with doc_names_, so the names have to be unpacked first.
  if (!names_fit || !consistent()) {
    clear();
    return false;
  }
  // The lookup is not in the file and is rebuilt from the list of names.
  for (uint32_t ref = 0; ref < doc_names_.size(); ++ref) doc_name_lookup_.try_emplace(doc_names_[ref], ref);
  return true;
}

// Whether the arrays read from a file form an index that ranking can use without going out of bounds.
bool WorkspaceIndex::consistent() const {
  const size_t positions = ids_.size();
  if (doc_ids_.size() != positions || chunk_indexes_.size() != positions || doc_name_refs_.size() != positions ||
      word_counts_.size() != positions || term_counts_.size() != positions || vector_kinds_.size() != positions ||
      alive_.size() != positions || lowered_starts_.size() != positions ||
      blocks_.size() != (positions + kLanes - 1) / kLanes * kBlockFloats) {
    return false;
  }
  size_t alive = 0;
  uint64_t words = 0;
  for (size_t position = 0; position < positions; ++position) {
    // Ids must strictly rise, while text starts may repeat because a text can be empty. Bounding
    // the starts by the text size keeps the subtraction in lowered_text() from going below zero.
    if ((position > 0 && (ids_[position] <= ids_[position - 1] || lowered_starts_[position] < lowered_starts_[position - 1])) ||
        ids_[position] > max_id_ || lowered_starts_[position] > lowered_.size() || doc_name_refs_[position] >= doc_names_.size() ||
        static_cast<uint8_t>(vector_kinds_[position]) > static_cast<uint8_t>(VectorKind::NonFinite) || alive_[position] > 1) {
      return false;
    }
    if (alive_[position] != 0) {
      ++alive;
      words += word_counts_[position];
    }
  }
  // The live totals are recounted because rank() derives its limit and the average chunk length
  // from them.
  if (alive != live_count_ || words != live_words_ || !postings_.consistent(terms_.size(), positions)) return false;
  return std::all_of(skipped_ids_.begin(), skipped_ids_.end(), [&](int64_t id) { return id <= max_id_; });
}

// Derives the row afresh and compares it with what is stored. A row the index does not hold, or
// holds only as removed, counts as agreeing, since there is nothing to contradict it.
bool WorkspaceIndex::agrees_with(const StoredChunk& row) const {
  const auto found = std::lower_bound(ids_.begin(), ids_.end(), row.id);
  if (found == ids_.end() || *found != row.id) return true;
  const auto position = static_cast<size_t>(found - ids_.begin());
  if (alive_[position] == 0) return true;
  // prepare_chunk() consumes its argument, so it is given a copy.
  PreparedChunk now = prepare_chunk(StoredChunk(row));
  if (now.row.doc_id != doc_ids_[position] || now.row.chunk_index != chunk_indexes_[position] ||
      now.row.doc_name != doc_name(position) || saturate32(now.words) != word_counts_[position] ||
      saturate32(now.term_total) != term_counts_[position] || now.lowered != lowered_text(position)) {
    return false;
  }
  if (!now.embedding) return vector_kinds_[position] == VectorKind::None;
  if (vector_kinds_[position] == VectorKind::None) return false;
  for (size_t d = 0; d < kEmbeddingDimensions; ++d) {
    // Comparing bits lets a NaN match the same NaN, which == never does, and tells 0.0 from -0.0.
    if (std::bit_cast<uint32_t>((*now.embedding)[d]) != std::bit_cast<uint32_t>(stored_component(position, d))) return false;
  }
  return true;
}

// Picks ids spread evenly over the positions, plus the last one if it is live, so up to count + 1
// come back. With 10 live positions and a count of 3 the step is 3, giving positions 0, 3, 6 and
// then 9.
std::vector<int64_t> WorkspaceIndex::sample_ids(size_t count) const {
  std::vector<int64_t> sampled;
  if (live_count_ == 0 || count == 0) return sampled;
  const size_t positions = position_count();
  const size_t step = std::max<size_t>(1, positions / count);
  for (size_t position = 0; position < positions && sampled.size() < count; position += step) {
    // The first live chunk at or after each step.
    size_t live = position;
    while (live < positions && alive_[live] == 0) ++live;
    // After a long run of removed chunks, two steps can land on the same live chunk; it is taken
    // once.
    if (live < positions && (sampled.empty() || sampled.back() != ids_[live])) sampled.push_back(ids_[live]);
  }
  // back() has an element to return: live_count_ is above zero, so the scan from position 0 found
  // a live chunk.
  if (sampled.back() != ids_[positions - 1] && alive_[positions - 1] != 0) sampled.push_back(ids_[positions - 1]);
  return sampled;
}

std::string_view WorkspaceIndex::lowered_text(size_t position) const {
  const size_t start = lowered_starts_[position];
  const size_t end = position + 1 < position_count() ? lowered_starts_[position + 1] : lowered_.size();
  return std::string_view(lowered_.data() + start, end - start);
}

float WorkspaceIndex::stored_component(size_t position, size_t dimension) const {
  // Position 1500, dimension 3 lies in block 1, row 3, lane 476: 131072 + 3 * 1024 + 476 = 134620.
  // append() and compact() write with the same formula.
  return blocks_[(position / kLanes) * kBlockFloats + dimension * kLanes + position % kLanes];
}

// Fills vector_parts_ for all positions, removed ones included, which rank() later passes over.
// Chunks without an embedding keep 0.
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
    // The last block is usually only partly filled; its unused lanes are summed but not read.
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

// Scores only chunks that hold at least one query term; the rest keep 0. The per-slot counts are
// left in term_counts_scratch_ for phrase_filter() and holds_phrase(), and rank() clears them at
// the end.
void WorkspaceIndex::compute_term_parts(const std::vector<std::string>& terms, float average_length) {
  const size_t positions = position_count();
  term_parts_.assign(positions, 0.0f);
  // Distinct query terms that some chunk holds get a slot; a term no chunk holds always counts 0.
  std::vector<uint32_t> slot_terms;
  term_slots_.assign(terms.size(), -1);
  for (size_t j = 0; j < terms.size(); ++j) {
    const auto found = terms_.find(terms[j]);
    if (!found) continue;
    // Repeated query terms share a slot: a, b, a get slots 0, 1, 0. Their postings are walked
    // once, yet each occurrence still counts in the score.
    const auto existing = std::find(slot_terms.begin(), slot_terms.end(), *found);
    term_slots_[j] = static_cast<int>(existing - slot_terms.begin());
    if (existing == slot_terms.end()) slot_terms.push_back(*found);
  }
  slot_count_ = slot_terms.size();
  if (slot_count_ == 0) return;
  // The table has one row of slot_count_ cells per position: with 3 slots, position 5 and slot 1
  // use cell 16. It only grows here and must be all zeros on entry, because the row width changes
  // from query to query.
  if (term_counts_scratch_.size() < positions * slot_count_) term_counts_scratch_.resize(positions * slot_count_, 0);
  touched_flags_.resize(positions, 0);
  for (size_t slot = 0; slot < slot_count_; ++slot) {
    postings_.for_each(slot_terms[slot], [&](const Posting& posting) {
      // Posting lists still name removed chunks until compact() runs.
      if (alive_[posting.position] == 0) return;
      term_counts_scratch_[posting.position * slot_count_ + slot] = posting.count;
      if (touched_flags_[posting.position] == 0) {
        touched_flags_[posting.position] = 1;
        touched_.push_back(posting.position);
      }
    });
  }
  std::vector<uint32_t> frequencies(terms.size(), 0);
  for (const uint32_t position : touched_) {
    for (size_t j = 0; j < terms.size(); ++j) {
      frequencies[j] = term_slots_[j] < 0 ? 0 : term_counts_scratch_[position * slot_count_ + static_cast<size_t>(term_slots_[j])];
    }
    term_parts_[position] = term_score_from_counts(frequencies, term_counts_[position], average_length);
  }
}

// Looks for a cheap reason to skip the text search. It needs the slots that compute_term_parts()
// assigned for the same query.
WorkspaceIndex::PhraseFilter WorkspaceIndex::phrase_filter(const PreparedQuery& query) const {
  PhraseFilter filter;
  size_t fewest_postings = SIZE_MAX;
  for_each_lowercased_term(query.phrase, [&](std::string_view term) {
    const size_t offset = static_cast<size_t>(term.data() - query.phrase.data());
    // A term at either end of the phrase may be just part of a longer word in a chunk, as "car" is
    // in "cargo", so its absence as a term proves nothing. Only terms inside the phrase are
    // bounded on both sides.
    if (offset == 0 || offset + term.size() == query.phrase.size()) return;
    const auto found = terms_.find(term);
    if (!found) {
      // An inner term missing from the dictionary means that no chunk can contain the phrase, so
      // rank() runs no text search at all.
      filter.possible = false;
      return;
    }
    for (size_t j = 0; j < query.terms.size(); ++j) {
      if (query.terms[j] != term || term_slots_[j] < 0) continue;
      // The inner term with the fewest postings is kept, as it rules out the most chunks.
      if (postings_.size(*found) < fewest_postings) {
        fewest_postings = postings_.size(*found);
        filter.interior_slot = term_slots_[j];
      }
      break;
    }
  });
  return filter;
}

// The count lookup comes first because it is far cheaper than searching the text. It reads the
// current query's counts, so it must run before rank() clears them.
bool WorkspaceIndex::holds_phrase(size_t position, std::string_view phrase, int interior_slot) const {
  if (interior_slot >= 0 &&
      term_counts_scratch_[position * slot_count_ + static_cast<size_t>(interior_slot)] == 0) {
    return false;
  }
  const std::string_view text = lowered_text(position);
  return memmem(text.data(), text.size(), phrase.data(), phrase.size()) != nullptr;
}

// Works in member arrays, so two calls on the same index must not overlap. The term parts have to
// be computed before phrase_filter(), which reads their slots.
std::vector<WorkspaceIndex::Hit> WorkspaceIndex::rank(const PreparedQuery& query, uint64_t top_k) {
  if (live_count_ == 0 || top_k == 0) return {};
  // Capping at the live count means the heap is full once all live chunks have been offered.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(top_k, live_count_));
  const float average = average_chunk_length(live_words_, live_count_);
  compute_vector_parts(query.vector);
  compute_term_parts(query.terms, average);
  const size_t positions = position_count();
  // Vector and term parts combined once; the phrase bonus is all that is left per chunk.
  for (size_t position = 0; position < positions; ++position) {
    // The combined score overwrites the vector part in place, which saves a third array.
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
    // When the limit covers all live chunks, none can be left out and a threshold would save
    // nothing.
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
      // Say the limit is 2 and the scores without bonus are 0.9, 0.7 and 0.4: the threshold is
      // 0.7. If the bonus would lift the third only to 0.5, its text is not searched. Comparing
      // whole hits applies the tie rule on position here too.
      if (threshold && better(*threshold, upper)) continue;
      if (filter.possible && holds_phrase(position, query.phrase, filter.interior_slot)) {
        top.offer(upper);
      } else {
        top.offer({position, final_score(before_bonus[position], false)});
      }
    }
    result = std::move(top).sorted();
  }

  // Only the rows this query touched are zeroed, so the cost follows the number of matching chunks
  // and not the size of the index. Counts left behind would be read as matches by the next query.
  for (const uint32_t position : touched_) {
    std::fill_n(term_counts_scratch_.begin() + static_cast<std::ptrdiff_t>(position * slot_count_), slot_count_, 0U);
    touched_flags_[position] = 0;
  }
  touched_.clear();
  return result;
}

}  // namespace quorvane::store
