/*
 * Decides whether a file error means a full disk and words it for the user: file_error_text
 * fetches the system's text first and, for ENOSPC or EDQUOT, sets it inside disk_full_text's
 * sentence as the cause.
 */
#include "common/disk_full.h"

#include <fmt/format.h>

#include <sys/statvfs.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/text.h"

namespace quorvane {

std::string disk_full_text(const std::filesystem::path& folder, std::string_view cause) {
  return fmt::format("The disk is full: {} has no room left ({}); free some space and try again.",
                     decode_utf8_lossy(folder.native()), cause);
}

bool is_disk_full_error(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

bool file_system_full(int descriptor) {
  struct statvfs room {};
  // A failed query answers false: it is not taken as a sign of a full disk.
  if (::fstatvfs(descriptor, &room) != 0) return false;
  // Less than one block left for unprivileged writers: the next write fails.
  return room.f_bavail == 0;
}

std::string file_error_text(const std::filesystem::path& folder, int error_number) {
  std::string text = os_error_text(error_number);
  if (is_disk_full_error(error_number)) return disk_full_text(folder, text);
  return text;
}

}  // namespace quorvane
