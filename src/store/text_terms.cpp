/*
 * Splits text into search terms and counts words, using ICU for what lies outside ASCII.
 * tokenize_terms() lower-cases the whole text first, then lets the header's template cut it into
 * runs, which calls back into term_character_at() for non-ASCII bytes. count_words() goes its own
 * way and looks only at white space.
 */
#include "store/text_terms.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/unicode_case.h"

namespace quorvane::store {
namespace {

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

}  // namespace

bool is_term_character(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  if (u_isUAlphabetic(c)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

namespace detail {

bool term_character_at(std::string_view text, size_t pos, size_t& length) {
  auto offset = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
  length = static_cast<size_t>(offset) - pos;
  // U8_NEXT gives a negative value for ill-formed input but still moves the offset on, so the
  // caller's loop advances.
  if (c < 0) return false;
  return is_term_character(static_cast<char32_t>(c));
}

}  // namespace detail

std::vector<std::string> tokenize_terms(std::string_view text) {
  std::vector<std::string> terms;
  const std::string lowered = to_lower_unicode(text);
  // The visited views point into the local lowered string, so each is copied. "A bc 42" yields
  // "bc" and "42"; the lone "a" is one byte and too short.
  for_each_lowercased_term(lowered, [&](std::string_view term) { terms.emplace_back(term); });
  return terms;
}

size_t count_words(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool space = false;
    size_t length = 1;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    } else {
      auto offset = static_cast<int32_t>(pos);
      UChar32 c = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
      length = static_cast<size_t>(offset) - pos;
      // Ill-formed bytes are not space, so they extend a word or start one.
      space = c >= 0 && is_white_space(c);
    }
    if (space) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      // Counted on entering a run, so a word at the very end needs no extra step: "a  b" gives 2.
      ++words;
    }
    pos += length;
  }
  return words;
}

}  // namespace quorvane::store
