#pragma once
// Which texts of a list contain a given byte string, without scanning them all: every 3-byte piece
// of every text is listed with its position, so a search checks only the places where the rarest
// piece of the wanted string occurs. Texts are kept in numbered slots (copied into one contiguous
// buffer, which keeps those checks cache-friendly); replacing a slot's text retires its old copy and
// positions, and everything is rebuilt once retired text outweighs live text.
// Not synchronised: the owner serialises changes against searches.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::team_hub {

class SubstringIndex {
 public:
  // Slot `slot` (an existing one, or the next new number) now holds `text`.
  void set(size_t slot, std::string_view text);

  // Adds `weight` to counts[slot] for every slot whose text contains `needle` (3 bytes or more).
  // `counts` has one entry per slot.
  void add_containing(std::string_view needle, uint64_t weight, std::vector<uint64_t>& counts) const;

 private:
  struct Range {
    size_t start;  // where the slot's text sits in `texts_`
    size_t length;
    size_t slot;
    bool live;
  };

  void append(size_t slot, std::string_view text);
  void rebuild();

  std::string texts_;  // every text added since the last rebuild, one separator byte after each
  std::unordered_map<uint32_t, std::vector<uint32_t>> positions_;  // 3-byte piece -> ascending positions
  std::vector<Range> ranges_;                                       // ascending start
  std::vector<size_t> range_of_slot_;
  size_t live_bytes_ = 0;
  size_t retired_bytes_ = 0;
};

}  // namespace quorvane::team_hub
