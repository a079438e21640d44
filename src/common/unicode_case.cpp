/*
 * Lower-cases UTF-8 text through ICU in two ways: whole strings at once, with a short cut for
 * ASCII, or one character at a time while recording where each output byte came from. Both repair
 * invalid input with decode_utf8_lossy before ICU sees it.
 */
#include "common/unicode_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "common/text.h"

namespace quorvane {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // ASCII lower-cases byte by byte; everything else goes through ICU straight from UTF-8 (the same
  // full mapping, final sigma included). This runs on every stored chunk, so it must be quick.
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  const std::string replaced = is_valid_utf8(text) ? std::string() : decode_utf8_lossy(text);
  // An empty `replaced` means the input was valid. Repaired text can't be empty, since it holds at
  // least one U+FFFD.
  const std::string_view valid = replaced.empty() ? text : std::string_view(replaced);
  std::string lowered;
  lowered.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink, nullptr,
                            status);
  // If ICU fails, the text comes back with its case unchanged.
  if (U_FAILURE(status)) return std::string(valid);
  return lowered;
}

LoweredText lower_with_offsets(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  LoweredText result;
  result.text.reserve(valid.size());
  result.source_offset.reserve(valid.size() + 1);
  const auto length = static_cast<int32_t>(valid.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 code_point = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(valid.data()), offset, length, code_point);
    icu::UnicodeString character(code_point);
    character.toLower(icu::Locale::getRoot());
    std::string lowered;
    character.toUTF8String(lowered);
    result.text += lowered;
    // One entry per output byte, all naming the character's first byte. "İa" (3 bytes) lowers to 4
    // bytes with offsets 0, 0, 0, 2, and the end entry 3 follows after the loop.
    result.source_offset.insert(result.source_offset.end(), lowered.size(), static_cast<size_t>(start));
  }
  result.source_offset.push_back(valid.size());
  return result;
}

}  // namespace quorvane
