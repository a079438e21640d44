#pragma once
// Text helpers: UTF-8 validation and lossy decoding (invalid bytes become U+FFFD), trimming.
#include <string>
#include <string_view>

namespace quorvane {

bool is_valid_utf8(std::string_view bytes);

// Bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Unicode White_Space trimmed from both ends (ASCII and the common Unicode spaces).
std::string_view trim(std::string_view text);

}  // namespace quorvane
