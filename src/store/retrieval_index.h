#pragma once
// A workspace's chunks kept in memory for ranking: embeddings laid out for scoring many chunks at
// once, term counts as postings, the lower-cased text for the phrase bonus. It answers exactly what
// the plain scan (retrieval_scan.h) answers: the same scores, bit for bit, in the same order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/checked_file.h"
#include "store/chunk_rows.h"
#include "store/loadable_array.h"
#include "store/posting_lists.h"
#include "store/ranking.h"
#include "store/term_dictionary.h"

namespace quorvane::store {

// The layout of the arrays in an index file; a file of another layout is not read.
inline constexpr uint64_t kIndexFileFormat = 1;

// What a chunk brings to the index, worked out without touching the index, so that many chunks can
// be prepared at once on several threads.
struct PreparedChunk {
  StoredChunk row;
  std::optional<Embedding> embedding;
  std::string lowered;
  uint64_t words = 0;
  struct Term {
    uint64_t hash;  // TermDictionary::hash
    uint32_t offset;
    uint32_t length;
    uint32_t count;  // occurrences in the chunk
  };
  std::vector<Term> terms;  // each distinct term once, by its first occurrence in `lowered`
  uint64_t term_total = 0;  // occurrences of all terms
};

PreparedChunk prepare_chunk(StoredChunk&& row);

class WorkspaceIndex {
 public:
  struct Hit {
    size_t position = 0;
    float score = 0.0f;
  };

  // Makes room for `rows` more chunks (growing large arrays step by step costs copies and faults).
  void reserve_more(size_t rows);
  // Adds a chunk read in storage order; its id is above every id added before.
  void append(PreparedChunk&& chunk);
  // Records a row that could not be read, so that row counts still match the table.
  void note_skipped_row(int64_t id);
  // Keeps only the rows whose id is in `live_ids` (ascending).
  void retain(std::span<const int64_t> live_ids);
  void clear();

  // The index as sections of a checked file, after the sections already added (`first_section` of
  // them), and back. save() fills `scratch`, which must live until the file is committed. load()
  // answers false (leaving the index empty) when the sections are not one consistent index.
  struct FileScratch {
    std::vector<uint64_t> name_ends;
    std::string names;
    TermDictionary::FileSections terms;
    std::vector<uint64_t> posting_offsets;
    std::vector<Posting> postings;
    int64_t scalars[3] = {};
  };
  void save(CheckedFileWriter& out, FileScratch& scratch) const;
  bool load(CheckedFileReader& in, size_t first_section);
  // What an index in a file holds, read without the rest of it (and with whatever else was noted).
  struct FileSummary {
    int64_t max_id = 0;
    size_t live_count = 0;
  };
  static std::optional<FileSummary> read_summary(CheckedFileReader& in, size_t first_section);
  // False when the index holds chunk `row.id` and derived something else than `row` gives now.
  bool agrees_with(const StoredChunk& row) const;
  // Ids of up to `count` live chunks spread over the index (for agrees_with checks).
  std::vector<int64_t> sample_ids(size_t count) const;

  int64_t max_id() const { return max_id_; }
  // Rows accounted for: live chunks plus rows skipped as unreadable.
  size_t row_count() const { return live_count_ + skipped_ids_.size(); }
  size_t memory_bytes() const;

  // The best `top_k` chunks, best first; equal scores in storage order.
  std::vector<Hit> rank(const PreparedQuery& query, uint64_t top_k);

  int64_t chunk_id(size_t position) const { return ids_[position]; }
  int64_t doc_id(size_t position) const { return doc_ids_[position]; }
  int64_t chunk_index(size_t position) const { return chunk_indexes_[position]; }
  const std::string& doc_name(size_t position) const { return doc_names_[doc_name_refs_[position]]; }

 private:
  enum class VectorKind : uint8_t { None, Finite, NonFinite };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  // What any chunk holding the query's phrase must have: a term that lies strictly inside the phrase
  // is a whole term of such a chunk (its slot, -1 for none); no chunk can hold it when that term
  // is unknown.
  struct PhraseFilter {
    bool possible = true;
    int interior_slot = -1;
  };

  size_t position_count() const { return ids_.size(); }
  bool consistent() const;
  PhraseFilter phrase_filter(const PreparedQuery& query) const;
  std::string_view lowered_text(size_t position) const;
  float stored_component(size_t position, size_t dimension) const;
  void compute_vector_parts(const Embedding& query);
  void compute_term_parts(const std::vector<std::string>& terms, float average_length);
  bool holds_phrase(size_t position, std::string_view phrase, int interior_slot) const;
  void compact();

  // Per position (storage order; removed chunks stay as holes until compaction).
  std::vector<int64_t> ids_;
  std::vector<int64_t> doc_ids_;
  std::vector<int64_t> chunk_indexes_;
  std::vector<uint32_t> doc_name_refs_;
  std::vector<uint32_t> word_counts_;
  std::vector<uint32_t> term_counts_;
  std::vector<VectorKind> vector_kinds_;
  std::vector<uint8_t> alive_;
  LoadableArray<float> blocks_;  // per block of kLanes positions: 128 dimensions x kLanes lanes
  LoadableArray<char> lowered_;
  std::vector<uint64_t> lowered_starts_;

  std::vector<std::string> doc_names_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> doc_name_lookup_;
  TermDictionary terms_;
  PostingLists postings_;
  std::vector<int64_t> skipped_ids_;

  int64_t max_id_ = INT64_MIN;
  size_t live_count_ = 0;
  uint64_t live_words_ = 0;

  // Scratch reused across queries.
  std::vector<float> vector_parts_;
  std::vector<float> term_parts_;
  std::vector<uint32_t> term_counts_scratch_;  // position x distinct query term
  std::vector<uint32_t> touched_;
  std::vector<uint8_t> touched_flags_;
  std::vector<int> term_slots_;  // query term -> distinct slot, -1 when no chunk has it
  size_t slot_count_ = 0;
};

}  // namespace quorvane::store
