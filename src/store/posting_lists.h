#pragma once
// The postings of every term of a workspace index: for each term, the chunk positions holding it and
// how often, in position order. Postings known at once (an index read from its file) sit in one flat
// array with an offset per term; postings added later go to a short list per term after them.
#include <cstdint>
#include <vector>

#include "store/checked_file.h"

namespace quorvane::store {

struct Posting {
  uint32_t position;
  uint32_t count;
};

class PostingLists {
 public:
  size_t term_count() const { return term_count_; }
  // Makes room for terms up to `terms` (new terms have no postings).
  void add_terms(size_t terms);
  // Appends a posting to `term`; positions must grow for each term.
  void add(uint32_t term, Posting posting) {
    if (term >= added_.size()) added_.resize(term + 1);
    added_[term].push_back(posting);
  }

  size_t size(uint32_t term) const { return base_size(term) + (term < added_.size() ? added_[term].size() : 0); }

  template <typename Visit>
  void for_each(uint32_t term, Visit&& visit) const {
    if (term < base_term_count()) {
      for (uint64_t i = base_offsets_[term]; i < base_offsets_[term + 1]; ++i) visit(base_[i]);
    }
    if (term < added_.size()) {
      for (const Posting& posting : added_[term]) visit(posting);
    }
  }

  size_t memory_bytes() const;

  // As two file sections: the offsets per term and the flat postings.
  void save(CheckedFileWriter& out, std::vector<uint64_t>& offsets_scratch, std::vector<Posting>& flat_scratch) const;
  bool note_sections(CheckedFileReader& in, size_t offsets_section, size_t postings_section);
  // After the noted sections were read: whether they form lists of `terms` terms over `positions`.
  bool consistent(size_t terms, size_t positions) const;

 private:
  size_t base_term_count() const { return base_offsets_.empty() ? 0 : base_offsets_.size() - 1; }
  uint64_t base_size(uint32_t term) const {
    return term < base_term_count() ? base_offsets_[term + 1] - base_offsets_[term] : 0;
  }

  size_t term_count_ = 0;
  LoadableArray<uint64_t> base_offsets_;  // base terms + 1
  LoadableArray<Posting> base_;
  std::vector<std::vector<Posting>> added_;  // by term; shorter when the last terms have none
};

}  // namespace quorvane::store
