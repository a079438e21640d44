#include "team_hub/substring_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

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
  const size_t start = texts_.size();
  // Only 4 GiB of live shared text would get here, far beyond what 64 KiB requests build up in memory.
  if (start + text.size() + 1 > std::numeric_limits<uint32_t>::max()) throw std::length_error("shared text too large");
  texts_.append(text);
  texts_.push_back('\0');  // keeps texts apart: no piece spans two of them
  for (size_t pos = 0; pos + kPiece <= text.size(); ++pos) {
    positions_[piece_at(text, pos)].push_back(static_cast<uint32_t>(start + pos));
  }
  if (slot >= range_of_slot_.size()) range_of_slot_.resize(slot + 1);
  range_of_slot_[slot] = ranges_.size();
  ranges_.push_back(Range{start, text.size(), slot, true});
  live_bytes_ += text.size();
}

void SubstringIndex::set(size_t slot, std::string_view text) {
  // Positions are 32-bit: retired text goes first when the buffer would outgrow them.
  if (texts_.size() + text.size() + 1 > std::numeric_limits<uint32_t>::max()) rebuild();
  if (slot < range_of_slot_.size()) {
    Range& old = ranges_[range_of_slot_[slot]];
    old.live = false;
    live_bytes_ -= old.length;
    retired_bytes_ += old.length;
  }
  append(slot, text);
  if (retired_bytes_ > live_bytes_) rebuild();
}

void SubstringIndex::rebuild() {
  const std::string previous = std::move(texts_);
  std::vector<Range> live;
  for (const auto& range : ranges_) {
    if (range.live) live.push_back(range);
  }
  std::sort(live.begin(), live.end(), [](const Range& a, const Range& b) { return a.slot < b.slot; });
  texts_.clear();
  positions_.clear();
  ranges_.clear();
  range_of_slot_.clear();
  live_bytes_ = retired_bytes_ = 0;
  for (const auto& range : live) append(range.slot, std::string_view(previous).substr(range.start, range.length));
}

void SubstringIndex::add_containing(std::string_view needle, uint64_t weight, std::vector<uint64_t>& counts) const {
  if (needle.size() < kPiece) return;
  // The rarest piece of the needle, and where it sits in the needle.
  const std::vector<uint32_t>* rarest = nullptr;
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
  const std::vector<uint32_t>& positions = *rarest;
  // The checks below read text at scattered places: ask for it a few positions ahead.
  constexpr size_t kLookAhead = 8;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i + kLookAhead < positions.size()) __builtin_prefetch(texts_.data() + positions[i + kLookAhead]);
    const uint32_t position = positions[i];
    // Positions ascend, so the range holding each one only moves forward.
    if (position >= range->start + range->length) {
      range = std::upper_bound(range, ranges_.end(), position, [](size_t p, const Range& r) { return p < r.start; }) - 1;
    }
    if (!range->live || counted[range->slot] || position - range->start < rarest_offset) continue;
    const size_t begin = position - rarest_offset;
    if (begin + needle.size() > range->start + range->length) continue;
    if (std::memcmp(texts_.data() + begin, needle.data(), needle.size()) != 0) continue;
    counted[range->slot] = true;
    counts[range->slot] += weight;
  }
}

}  // namespace quorvane::team_hub
