#pragma once
// Full Unicode lower-casing (ICU, root locale: the same mapping whatever the user's locale), used on
// both sides of every case-insensitive comparison so that they always agree.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// `text` lower-cased; invalid UTF-8 becomes U+FFFD first.
std::string to_lower_unicode(std::string_view text);

// Lower-cased text that remembers where each of its bytes came from, for cutting the original text
// at a position found in the lower-cased one (lower-casing may change byte lengths: "İ" -> "i̇").
struct LoweredText {
  std::string text;
  // source_offset[i]: byte offset in the original of the character that produced byte i of `text`;
  // one more entry at the end holding the original's length.
  std::vector<size_t> source_offset;

  // The original offset matching lowered offset `lowered` (a character boundary of `text`).
  size_t original_offset(size_t lowered) const { return source_offset[lowered]; }
};

// Lowers character by character (the mapping of to_lower_unicode for every text without a final
// capital sigma), keeping the offsets. Offsets refer to the text with invalid UTF-8 replaced by
// U+FFFD, which is the text itself whenever it is valid.
LoweredText lower_with_offsets(std::string_view text);

}  // namespace quorvane
