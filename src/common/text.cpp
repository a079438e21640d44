/*
 * Reads byte strings as UTF-8 in place, without building a table of code points. One decoding
 * step, valid_sequence_length, drives both the validity check and the lossy decoder; one matcher,
 * is_unicode_space, drives trimming and splitting. The trimmed text and the split pieces are views
 * into the caller's bytes, so those bytes must outlive them. Nothing is kept between calls.
 */
#include "common/text.h"


#include <algorithm>
#include <cstdint>

namespace quorvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when it is invalid there. For invalid
// input, `consumed` receives how many bytes form the maximal invalid prefix (at least 1), following
// the substitution practice of the Unicode standard (one U+FFFD per maximal subpart).
size_t valid_sequence_length(std::string_view s, size_t pos, size_t& consumed) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(pos);
  consumed = 1;
  if (lead < 0x80) return 1;
  size_t need = 0;
  // Bounds for the second byte alone; later bytes take 80 to BF. The narrower bounds below shut
  // out overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after
  // F4).
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is invalid, but `consumed` already covers its good
    // bytes: E2 82 at the end gives 2, hence one replacement.
    if (pos + k >= s.size()) return 0;
    const uint8_t c = byte(pos + k);
    const uint8_t lo = k == 1 ? low : 0x80;
    const uint8_t hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // Counts accepted bytes only, so the byte that broke the sequence is read again as a possible
    // lead. In E2 82 41 the result is 0 with `consumed` 2, and the 41 survives as "A".
    consumed = k + 1;
  }
  return need + 1;
}

// Needs `pos` inside the text. `length` is meaningful only when the answer is true: a two- or
// three-byte candidate sets it before it is compared.
bool is_unicode_space(std::string_view s, size_t pos, size_t& length) {
  const auto c = static_cast<uint8_t>(s[pos]);
  length = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // U+0085, U+00A0
  if (c == 0xC2 && pos + 1 < s.size()) {
    const auto d = static_cast<uint8_t>(s[pos + 1]);
    length = 2;
    return d == 0x85 || d == 0xA0;
  }
  // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  if ((c == 0xE1 || c == 0xE2 || c == 0xE3) && pos + 2 < s.size()) {
    const auto d = static_cast<uint8_t>(s[pos + 1]);
    const auto e = static_cast<uint8_t>(s[pos + 2]);
    length = 3;
    if (c == 0xE1) return d == 0x9A && e == 0x80;
    if (c == 0xE3) return d == 0x80 && e == 0x80;
    if (d == 0x80) return (e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF;
    if (d == 0x81) return e == 0x9F;
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    size_t consumed = 0;
    const size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    size_t consumed = 0;
    const size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length == 0) {
      out += kReplacement;
      // `consumed` is at least 1, so the loop advances even on a lone bad byte.
      pos += consumed;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  size_t length = 0;
  while (begin < text.size() && is_unicode_space(text, begin, length)) begin += length;
  size_t end = text.size();
  while (end > begin) {
    // Step back over one code point and test it.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    // The length check catches stray continuation bytes. In "a", space, 80 the step back lands on
    // the space, which is one byte long while two remain before `end`, so trimming stops and the
    // stray byte is kept.
    if (!is_unicode_space(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t pos = 0;
  size_t length = 0;
  while (pos < text.size()) {
    if (is_unicode_space(text, pos, length)) {
      // Within a run of spaces `start` equals `pos`, so no empty piece is added.
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      pos += length;
      start = pos;
    } else {
      // Stepping by single bytes is enough: a continuation byte can't be taken for a space, as a
      // match starts with an ASCII byte, C2, E1, E2 or E3.
      ++pos;
    }
  }
  if (pos > start) pieces.push_back(text.substr(start, pos - start));
  return pieces;
}

}  // namespace quorvane
