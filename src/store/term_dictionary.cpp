#include "store/term_dictionary.h"

namespace quorvane::store {

uint64_t TermDictionary::hash(std::string_view term) {
  // FNV-1a, then a final mix so that the low bits (the slot) depend on every byte.
  uint64_t value = 0xcbf29ce484222325ULL;
  for (const char c : term) {
    value ^= static_cast<unsigned char>(c);
    value *= 0x100000001b3ULL;
  }
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  return value;
}

std::optional<uint32_t> TermDictionary::find(std::string_view term, uint64_t term_hash) const {
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = term_hash & mask;; slot = (slot + 1) & mask) {
    const Slot& entry = slots_[slot];
    if (entry.id == kEmpty) return std::nullopt;
    if (entry.hash == term_hash && texts_[entry.id] == term) return entry.id;
  }
}

uint32_t TermDictionary::find_or_add(std::string_view term, uint64_t term_hash) {
  // At most half full, so a probe always ends at an empty slot.
  if ((texts_.size() + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = term_hash & mask;; slot = (slot + 1) & mask) {
    Slot& entry = slots_[slot];
    if (entry.id == kEmpty) {
      entry = {term_hash, static_cast<uint32_t>(texts_.size())};
      texts_.emplace_back(term);
      return entry.id;
    }
    if (entry.hash == term_hash && texts_[entry.id] == term) return entry.id;
  }
}

void TermDictionary::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& entry : old) {
    if (entry.id == kEmpty) continue;
    size_t slot = entry.hash & mask;
    while (slots_[slot].id != kEmpty) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

size_t TermDictionary::memory_bytes() const {
  size_t bytes = slots_.capacity() * sizeof(Slot) + texts_.capacity() * sizeof(std::string);
  for (const auto& text : texts_) bytes += text.capacity() > 15 ? text.capacity() : 0;
  return bytes;
}

}  // namespace quorvane::store
