/*
 * Measures, writes, loads and checks the postings of an index. save merges the flat base and the
 * later lists into two arrays, and note_sections takes that same layout back as the base.
 * consistent belongs between reading the sections and the first for_each, which follows the
 * offsets without checking them.
 */
#include "store/posting_lists.h"

#include <algorithm>

namespace quorvane::store {

void PostingLists::add_terms(size_t terms) { term_count_ = std::max(term_count_, terms); }

size_t PostingLists::memory_bytes() const {
  // Capacity rather than size, as room reserved but unused takes memory too.
  size_t bytes = base_offsets_.memory_bytes() + base_.memory_bytes() +
                 added_.capacity() * sizeof(std::vector<Posting>);
  for (const auto& list : added_) bytes += list.capacity() * sizeof(Posting);
  return bytes;
}

void PostingLists::save(CheckedFileWriter& out, std::vector<uint64_t>& offsets_scratch,
                        std::vector<Posting>& flat_scratch) const {
  // Terms beyond the base rule out the short way even when they have no postings: the stored
  // offsets would not cover them.
  const bool only_base =
      base_term_count() == term_count_ && std::all_of(added_.begin(), added_.end(), [](const auto& list) { return list.empty(); });
  if (only_base) {
    out.add(base_offsets_);
    out.add(base_);
    return;
  }
  // Two terms with 2 and 1 postings give the offsets 0, 2, 3; a term without postings repeats the
  // offset before it.
  offsets_scratch.assign(1, 0);
  flat_scratch.clear();
  for (uint32_t term = 0; term < term_count_; ++term) {
    for_each(term, [&](const Posting& posting) { flat_scratch.push_back(posting); });
    offsets_scratch.push_back(flat_scratch.size());
  }
  out.add(offsets_scratch);
  out.add(flat_scratch);
}

bool PostingLists::note_sections(CheckedFileReader& in, size_t offsets_section, size_t postings_section) {
  added_.clear();
  if (!in.map(offsets_section, base_offsets_, 0) || !in.map(postings_section, base_, 0)) return false;
  term_count_ = base_term_count();
  return true;
}

bool PostingLists::consistent(size_t terms, size_t positions) const {
  if (base_offsets_.empty()) return terms == 0 && term_count_ == 0 && base_.empty();
  if (term_count_ != terms || base_term_count() != terms || base_offsets_[0] != 0 || base_offsets_.back() != base_.size()) {
    return false;
  }
  // With the first offset 0 and the last equal to the size of base_, offsets that never fall keep
  // every term's range inside base_.
  for (size_t term = 0; term < terms; ++term) {
    if (base_offsets_[term + 1] < base_offsets_[term]) return false;
  }
  // Every posting names a position of the index (one pass the compiler can vectorise).
  uint32_t highest = 0;
  bool counted = true;
  for (const Posting& posting : base_) {
    highest = std::max(highest, posting.position);
    counted &= posting.count != 0;
  }
  // Without postings `highest` stays 0, which would fail against 0 positions, so an empty base
  // passes separately.
  return counted && (base_.empty() || highest < positions);
}

}  // namespace quorvane::store
