#include "team_hub/substring_index.h"

#include <algorithm>
#include <cstring>

namespace quorvane::team_hub {
namespace {

constexpr size_t kPiece = 3;

uint32_t piece_at(std::string_view text, size_t pos) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[pos])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[pos + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[pos + 2]));
}

}  // namespace

void SubstringIndex::append(size_t slot, std::string_view text) {
  const uint64_t start = next_start_;
  for (size_t pos = 0; pos + kPiece <= text.size(); ++pos) positions_[piece_at(text, pos)].push_back(start + pos);
  if (slot >= range_of_slot_.size()) range_of_slot_.resize(slot + 1);
  range_of_slot_[slot] = ranges_.size();
  ranges_.push_back(Range{start, text.size(), slot, true});
  // One byte of gap keeps texts apart, so no position belongs to two of them.
  next_start_ = start + text.size() + 1;
  live_bytes_ += text.size();
}

void SubstringIndex::set(size_t slot, const TextOf& text_of) {
  if (slot < range_of_slot_.size()) {
    Range& old = ranges_[range_of_slot_[slot]];
    old.live = false;
    live_bytes_ -= old.length;
    retired_bytes_ += old.length;
  }
  append(slot, text_of(slot));
  if (retired_bytes_ > live_bytes_) rebuild(text_of);
}

void SubstringIndex::rebuild(const TextOf& text_of) {
  const size_t slots = range_of_slot_.size();
  positions_.clear();
  ranges_.clear();
  range_of_slot_.clear();
  next_start_ = live_bytes_ = retired_bytes_ = 0;
  for (size_t slot = 0; slot < slots; ++slot) append(slot, text_of(slot));
}

void SubstringIndex::add_containing(std::string_view needle, uint64_t weight, const TextOf& text_of,
                                    std::vector<uint64_t>& counts) const {
  if (needle.size() < kPiece) return;
  // The rarest piece of the needle, and where it sits in the needle.
  const std::vector<uint64_t>* rarest = nullptr;
  size_t rarest_offset = 0;
  for (size_t offset = 0; offset + kPiece <= needle.size(); ++offset) {
    const auto found = positions_.find(piece_at(needle, offset));
    if (found == positions_.end()) return;  // some piece occurs nowhere: neither does the needle
    if (rarest == nullptr || found->second.size() < rarest->size()) {
      rarest = &found->second;
      rarest_offset = offset;
    }
  }
  std::vector<bool> counted(counts.size(), false);
  auto range = ranges_.begin();
  for (const uint64_t position : *rarest) {
    // Positions ascend, so the range holding each one only moves forward.
    range = std::upper_bound(range, ranges_.end(), position, [](uint64_t p, const Range& r) { return p < r.start; }) - 1;
    if (!range->live || counted[range->slot]) continue;
    const uint64_t in_text = position - range->start;
    if (in_text < rarest_offset) continue;
    const size_t begin = static_cast<size_t>(in_text - rarest_offset);
    const std::string_view text = text_of(range->slot);
    if (begin + needle.size() > text.size()) continue;
    if (std::memcmp(text.data() + begin, needle.data(), needle.size()) != 0) continue;
    counted[range->slot] = true;
    counts[range->slot] += weight;
  }
}

}  // namespace quorvane::team_hub
