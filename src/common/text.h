#pragma once
// Text helpers: UTF-8 validation and lossy decoding (invalid bytes become U+FFFD), trimming,
// splitting at white space, Unicode lower-casing.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

bool is_valid_utf8(std::string_view bytes);

// Bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Unicode White_Space trimmed from both ends (ASCII and the common Unicode spaces).
std::string_view trim(std::string_view text);

// The pieces between runs of Unicode White_Space; empty pieces are never produced.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace quorvane
