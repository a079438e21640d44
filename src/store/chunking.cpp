/*
 * Cuts trimmed text into overlapping windows counted in characters, not bytes. Character starts
 * are found from the UTF-8 lead bytes, and the results are views into the caller's text.
 */
#include "store/chunking.h"

#include "common/text.h"

namespace quorvane::store {
namespace {

// Continuation bytes have 10 as their top bits: in C3 A9, A9 & C0 is 80, so the pair counts as one
// character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset of every character start, plus the end.
std::vector<size_t> character_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  offsets.reserve(text.size() + 1);
  for (size_t pos = 0; pos < text.size(); ++pos) {
    // Position 0 counts even when it holds a continuation byte, so the first offset is 0 for any
    // non-empty text.
    if (!is_continuation(text[pos]) || pos == 0) offsets.push_back(pos);
  }
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace

size_t count_characters(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (!is_continuation(text[pos]) || pos == 0) ++count;
  }
  return count;
}

std::string_view first_characters(std::string_view text, size_t limit) {
  size_t seen = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (is_continuation(text[pos]) && pos != 0) continue;
    if (seen == limit) return text.substr(0, pos);
    ++seen;
  }
  return text;
}

std::vector<std::string_view> cut_chunks(std::string_view content) {
  const std::string_view text = trim(content);
  if (text.empty()) return {};
  const std::vector<size_t> offsets = character_offsets(text);
  const size_t characters = offsets.size() - 1;
  if (characters <= kChunkCharacters) return {text};
  std::vector<std::string_view> chunks;
  for (size_t start = 0;; start += kChunkStep) {
    const size_t end = std::min(start + kChunkCharacters, characters);
    chunks.push_back(text.substr(offsets[start], offsets[end] - offsets[start]));
    // With 1300 characters the windows are 0-650, 550-1200 and 1100-1300; with 1200 the second
    // reaches the end and no third follows.
    if (end == characters) break;
  }
  return chunks;
}

}  // namespace quorvane::store
