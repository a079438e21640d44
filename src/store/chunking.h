#pragma once
// How a document's text is cut into overlapping chunks for embedding and retrieval.
#include <string_view>
#include <vector>

namespace quorvane::store {

inline constexpr size_t kChunkCharacters = 650;
inline constexpr size_t kChunkStep = 550;  // each window overlaps the previous one by 100 characters

// The chunks of `content`: trimmed of white space at both ends; nothing left gives no chunks; up to
// 650 characters (code points) is one chunk; longer text gives windows of 650 characters starting
// every 550, the last cut short at the end. Views into `content`.
std::vector<std::string_view> cut_chunks(std::string_view content);

// The first `limit` characters (code points) of `text`; never cuts inside a character.
std::string_view first_characters(std::string_view text, size_t limit);

// Number of characters (code points) of `text`, counted by their lead bytes.
size_t count_characters(std::string_view text);

}  // namespace quorvane::store
