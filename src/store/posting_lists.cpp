#include "store/posting_lists.h"

#include <algorithm>

namespace quorvane::store {

void PostingLists::add_terms(size_t terms) { term_count_ = std::max(term_count_, terms); }

size_t PostingLists::memory_bytes() const {
  size_t bytes = base_offsets_.capacity() * sizeof(uint64_t) + base_.capacity() * sizeof(Posting) +
                 added_.capacity() * sizeof(std::vector<Posting>);
  for (const auto& list : added_) bytes += list.capacity() * sizeof(Posting);
  return bytes;
}

void PostingLists::save(CheckedFileWriter& out, std::vector<uint64_t>& offsets_scratch,
                        std::vector<Posting>& flat_scratch) const {
  const bool only_base =
      base_term_count() == term_count_ && std::all_of(added_.begin(), added_.end(), [](const auto& list) { return list.empty(); });
  if (only_base) {
    out.add(base_offsets_);
    out.add(base_);
    return;
  }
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
  if (!in.note(offsets_section, base_offsets_) || !in.note(postings_section, base_)) return false;
  term_count_ = base_term_count();
  return true;
}

bool PostingLists::consistent(size_t terms, size_t positions) const {
  if (base_offsets_.empty()) return terms == 0 && term_count_ == 0 && base_.empty();
  if (term_count_ != terms || base_term_count() != terms || base_offsets_.empty() || base_offsets_.front() != 0 ||
      base_offsets_.back() != base_.size()) {
    return false;
  }
  for (size_t term = 0; term < terms; ++term) {
    const uint64_t begin = base_offsets_[term];
    const uint64_t end = base_offsets_[term + 1];
    if (end < begin || end > base_.size()) return false;
    for (uint64_t i = begin; i < end; ++i) {
      if (base_[i].position >= positions || base_[i].count == 0 || (i > begin && base_[i].position <= base_[i - 1].position)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace quorvane::store
