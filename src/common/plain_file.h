#pragma once
// The application's files are opened as the regular files their names stand for. A symbolic link
// could lead anywhere (another program's database, a file outside the data folder), a named pipe holds
// its opener until someone writes to it, and a device or a socket is no file of ours: none of them is
// followed or opened, and no open waits.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

#include "common/result.h"

namespace quorvane {

// An open file descriptor, closed with the object.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Ok when `path` names nothing or a regular file (a link is looked at, not followed); otherwise why it
// is not used, as not_plain_file_text says.
Result<void> check_plain_file(const std::filesystem::path& path);

// Opens `path` with `flags` (the access mode, and O_CREAT or O_APPEND as wanted) when it is a regular
// file, or when it is missing and O_CREAT makes it with `mode`. Anything else standing there is refused
// with not_plain_file_text; other failures answer the operating system's text (on a full disk, the
// disk-full message naming the folder).
Result<OpenFile> open_plain_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Why a name is not opened, by what stands there (`type` holds the S_IFMT bits):
//   "<path> is a symbolic link, which Quorvane AI does not follow; remove it and try again."
//   "<path> is a named pipe, not a regular file; remove it and try again." (a socket, a device alike)
// A directory answers the operating system's own "Is a directory (os error 21)".
std::string not_plain_file_text(const std::filesystem::path& path, mode_t type);

}  // namespace quorvane
