#include "common/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "common/text.h"

namespace quorvane {

std::string to_lower_unicode(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string lowered;
  wide.toUTF8String(lowered);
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
    result.source_offset.insert(result.source_offset.end(), lowered.size(), static_cast<size_t>(start));
  }
  result.source_offset.push_back(valid.size());
  return result;
}

}  // namespace quorvane
