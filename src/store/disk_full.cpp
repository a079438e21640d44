/*
 * Builds the full-disk message, passing the folder through the lossy UTF-8 decoder because a
 * native path can hold arbitrary bytes.
 */
#include "store/disk_full.h"

#include <fmt/format.h>

#include "common/text.h"

namespace quorvane::store {

std::string disk_full_text(const std::filesystem::path& folder, std::string_view cause) {
  return fmt::format("The disk is full: {} has no room left ({}); free some space and try again.",
                     decode_utf8_lossy(folder.native()), cause);
}

}  // namespace quorvane::store
