#pragma once
// The term tokeniser shared by the embedding, the term score and the phrase bonus. Stored chunks and
// other desktops depend on it byte for byte, so it must not change.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::store {

// True for a code point with the Unicode Alphabetic property or of category Nd, Nl or No.
bool is_term_character(char32_t code_point);

// Calls `visit(term)` for every term of text that is ALREADY lower-cased: maximal runs of term
// characters, kept when they take at least two UTF-8 bytes, in order, repeats included.
// Invalid UTF-8 bytes separate terms.
template <typename Visit>
void for_each_lowercased_term(std::string_view lowered, Visit&& visit);

// The terms of any text, lower-cased first with the full Unicode mapping (to_lower_unicode).
std::vector<std::string> tokenize_terms(std::string_view text);

// Number of maximal runs of non-white-space characters (Unicode White_Space).
size_t count_words(std::string_view text);

namespace detail {
// Length of the code point at `pos` (1 for an invalid byte) and whether it is a term character.
bool term_character_at(std::string_view text, size_t pos, size_t& length);
}  // namespace detail

template <typename Visit>
void for_each_lowercased_term(std::string_view lowered, Visit&& visit) {
  size_t start = 0;
  bool in_term = false;
  for (size_t pos = 0; pos < lowered.size();) {
    const auto byte = static_cast<unsigned char>(lowered[pos]);
    size_t length = 1;
    bool member = false;
    if (byte < 0x80) {
      member = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z');
    } else {
      member = detail::term_character_at(lowered, pos, length);
    }
    if (member) {
      if (!in_term) {
        start = pos;
        in_term = true;
      }
    } else if (in_term) {
      if (pos - start >= 2) visit(lowered.substr(start, pos - start));
      in_term = false;
    }
    pos += length;
  }
  if (in_term && lowered.size() - start >= 2) visit(lowered.substr(start));
}

}  // namespace quorvane::store
