#pragma once
// Term texts to dense ids for the in-memory index: a flat open-addressing table keyed by a 64-bit
// hash computed once per term (when a chunk is prepared, off the index's thread).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/checked_file.h"

namespace quorvane::store {


class TermDictionary {
 public:
  static uint64_t hash(std::string_view term);

  // The id of `term`, or nullopt when it was never added.
  std::optional<uint32_t> find(std::string_view term, uint64_t term_hash) const;
  std::optional<uint32_t> find(std::string_view term) const { return find(term, hash(term)); }
  // The id of `term`, adding it (with the next id) when it is new.
  uint32_t find_or_add(std::string_view term, uint64_t term_hash);

  size_t size() const { return texts_.size(); }
  size_t memory_bytes() const;

  // To and from three sections of a checked file: the slots, the end offset of each term's text, and
  // the texts. save() fills the two scratch values, which must live until the file is committed.
  // load() takes the sections once read and answers false (leaving the dictionary empty) when they
  // are not one consistent dictionary.
  struct FileSections {
    std::vector<uint64_t> text_ends;
    std::string texts;
  };
  void save(CheckedFileWriter& out, FileSections& scratch) const;
  bool note_sections(CheckedFileReader& in, size_t first_section, FileSections& read);
  bool load(const FileSections& read);

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t id = kEmpty;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;

  void grow();

  std::vector<Slot> slots_;
  std::vector<std::string> texts_;  // by id
};

}  // namespace quorvane::store
