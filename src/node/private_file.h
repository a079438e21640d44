#pragma once
// Whole-file writes for the node's files: a temporary file next to the target (created with the
// given mode), written, flushed to disk, then renamed over the target, so a crash leaves the old file
// or the new one, never half of one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::node {

bool replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode);

inline constexpr size_t kMaxFileSize = 1024 * 1024;  // the node's files are tiny; a huge one is not ours

// The whole file, or nothing when it cannot be read (or is over kMaxFileSize).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quorvane::node
