#include "common/plain_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/disk_full.h"
#include "common/os_error.h"
#include "common/text.h"

namespace quorvane {
namespace fs = std::filesystem;
namespace {

fs::path folder_of(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// What stands at `path` when it is there and is no regular file.
std::optional<mode_t> other_than_regular(const fs::path& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || S_ISREG(named.st_mode)) return std::nullopt;
  return named.st_mode & S_IFMT;
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string not_plain_file_text(const fs::path& path, mode_t type) {
  const std::string name = decode_utf8_lossy(path.native());
  switch (type & S_IFMT) {
    case S_IFLNK:
      return fmt::format("{} is a symbolic link, which Quorvane AI does not follow; remove it and try again.", name);
    case S_IFDIR:
      return os_error_text(EISDIR);
    case S_IFIFO:
      return fmt::format("{} is a named pipe, not a regular file; remove it and try again.", name);
    case S_IFSOCK:
      return fmt::format("{} is a socket, not a regular file; remove it and try again.", name);
    default:
      return fmt::format("{} is a device, not a regular file; remove it and try again.", name);
  }
}

Result<void> check_plain_file(const fs::path& path) {
  if (const auto type = other_than_regular(path)) return fail(not_plain_file_text(path, *type));
  return {};
}

Result<OpenFile> open_plain_file(const fs::path& path, int flags, mode_t mode) {
  // Looked at first, so that a device is not even opened; the open itself follows no link and does
  // not wait for a pipe's writer, and what it opened is checked again (the name may have changed).
  if (auto checked = check_plain_file(path); !checked) return fail(checked.error());
  OpenFile file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  if (file.fd() < 0) {
    const int error = errno;
    if (const auto type = other_than_regular(path)) return fail(not_plain_file_text(path, *type));
    return fail(file_error_text(folder_of(path), error));
  }
  struct stat opened {};
  if (::fstat(file.fd(), &opened) != 0) return fail(file_error_text(folder_of(path), errno));
  if (!S_ISREG(opened.st_mode)) return fail(not_plain_file_text(path, opened.st_mode));
  // Without effect on a regular file; taken off so that the descriptor reads like any other.
  if (const int status = ::fcntl(file.fd(), F_GETFL); status >= 0) (void)::fcntl(file.fd(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

}  // namespace quorvane
