#pragma once
// Which texts of a list contain a given byte string, without scanning them all: every 3-byte piece
// of every text is listed with its position, so a search checks only the places where the rarest
// piece of the wanted string occurs. Texts are kept in numbered slots; replacing a slot's text
// retires its old positions, and the lists are rebuilt once retired text outweighs live text.
// Not synchronised: the owner serialises changes against searches.
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::team_hub {

class SubstringIndex {
 public:
  // The current text of a slot, as the index was last told (read during searches and rebuilds).
  using TextOf = std::function<std::string_view(size_t slot)>;

  // Slot `slot` (an existing one, or the next new number) now holds text_of(slot).
  void set(size_t slot, const TextOf& text_of);

  // Adds `weight` to counts[slot] for every slot whose text contains `needle` (3 bytes or more).
  void add_containing(std::string_view needle, uint64_t weight, const TextOf& text_of,
                      std::vector<uint64_t>& counts) const;

 private:
  struct Range {
    uint64_t start;  // position of the slot's text in the sequence of all texts added so far
    uint64_t length;
    size_t slot;
    bool live;
  };

  void append(size_t slot, std::string_view text);
  void rebuild(const TextOf& text_of);

  std::unordered_map<uint32_t, std::vector<uint64_t>> positions_;  // 3-byte piece -> ascending positions
  std::vector<Range> ranges_;                                       // ascending start
  std::vector<size_t> range_of_slot_;
  uint64_t next_start_ = 0;
  uint64_t live_bytes_ = 0;
  uint64_t retired_bytes_ = 0;
};

}  // namespace quorvane::team_hub
