/*
 * Gives each distinct term a dense id in order of first arrival and finds it again by hash. The
 * slot table holds hashes and ids, while the texts sit in a vector indexed by id, so a probe
 * compares text only when the full hash agrees. Adding may enlarge the table but leaves ids
 * unchanged. To restore from a file, note_sections() registers the sections, the reader fills
 * them, and load() then checks them together.
 */
#include "store/term_dictionary.h"

#include "store/checked_file.h"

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
  // A dictionary with no table yet has no slot to probe, and the mask below would wrap around.
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = term_hash & mask;; slot = (slot + 1) & mask) {
    const Slot& entry = slots_[slot];
    if (entry.id == kEmpty) return std::nullopt;
    if (entry.hash == term_hash && texts_[entry.id] == term) return entry.id;
  }
}

// Room is made before the lookup, for one more term than is held. With 1024 slots the 512th term
// still fits (512 * 2 = 1024), while a call with 512 terms held doubles the table to 2048.
uint32_t TermDictionary::find_or_add(std::string_view term, uint64_t term_hash) {
  // At most half full, so a probe always ends at an empty slot.
  if ((texts_.size() + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = term_hash & mask;; slot = (slot + 1) & mask) {
    Slot& entry = slots_[slot];
    if (entry.id == kEmpty) {
      // The id is the text's index, so it must be taken before the text is appended.
      entry = {term_hash, static_cast<uint32_t>(texts_.size())};
      texts_.emplace_back(term);
      return entry.id;
    }
    if (entry.hash == term_hash && texts_[entry.id] == term) return entry.id;
  }
}

void TermDictionary::grow() {
  std::vector<Slot> old = std::move(slots_);
  // The size stays a power of two, because the probes use size - 1 as a bit mask.
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& entry : old) {
    if (entry.id == kEmpty) continue;
    // A wider mask can change a term's slot, so entries are placed anew from their stored hashes;
    // the texts are not hashed again.
    size_t slot = entry.hash & mask;
    while (slots_[slot].id != kEmpty) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

size_t TermDictionary::memory_bytes() const {
  size_t bytes = slots_.capacity() * sizeof(Slot) + texts_.capacity() * sizeof(std::string);
  // Texts with a capacity of 15 or less add nothing, as their characters are counted as part of
  // the string object.
  for (const auto& text : texts_) bytes += text.capacity() > 15 ? text.capacity() : 0;
  return bytes;
}

void TermDictionary::save(CheckedFileWriter& out, FileSections& scratch) const {
  scratch.text_ends.clear();
  scratch.texts.clear();
  for (const auto& text : texts_) {
    scratch.texts += text;
    // Ends are running totals: "ab" and "cde" give the texts "abcde" and the ends 2 and 5.
    scratch.text_ends.push_back(scratch.texts.size());
  }
  out.add(slots_);
  out.add(scratch.text_ends);
  out.add(scratch.texts);
}

// The slots go straight into the member, unchecked until load() runs, so no lookup may come
// between.
bool TermDictionary::note_sections(CheckedFileReader& in, size_t first_section, FileSections& read) {
  return in.note(first_section, slots_) && in.note(first_section + 1, read.text_ends) &&
         in.note(first_section + 2, read.texts);
}

bool TermDictionary::load(const FileSections& read) {
  const size_t count = read.text_ends.size();
  bool consistent = true;
  texts_.resize(count);
  for (size_t id = 0, start = 0; consistent && id < count; start = read.text_ends[id], ++id) {
    consistent = read.text_ends[id] >= start && read.text_ends[id] <= read.texts.size();
    if (consistent) texts_[id].assign(read.texts, start, read.text_ends[id] - start);
  }
  // Every term in exactly one slot, the one its hash leads to, and the table at most half full.
  const size_t slot_count = slots_.size();
  consistent = consistent && ((slot_count == 0 && count == 0) ||
                              (slot_count >= 1024 && (slot_count & (slot_count - 1)) == 0 && count * 2 <= slot_count));
  std::vector<uint8_t> seen(consistent ? count : 0, 0);
  for (size_t slot = 0; consistent && slot < slot_count; ++slot) {
    const Slot& entry = slots_[slot];
    if (entry.id == kEmpty) continue;
    consistent = entry.id < count && seen[entry.id] == 0 && entry.hash == hash(texts_[entry.id]);
    if (consistent) seen[entry.id] = 1;
  }
  // A lookup must also reach each term: an empty slot earlier on its probe path would hide it even
  // though its entry exists.
  for (size_t id = 0; consistent && id < count; ++id) consistent = seen[id] == 1 && find(texts_[id]) == id;
  if (!consistent) *this = TermDictionary();
  return consistent;
}

}  // namespace quorvane::store
