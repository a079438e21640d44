/*
 * Replaces and reads whole files with POSIX calls, where a failed call ends in false or nullopt
 * and the descriptor is closed on the way out.
 */
#include "node/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace quorvane::node {

bool replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  std::random_device random;
  // The same folder keeps the rename within one file system. O_EXCL makes a name clash fail
  // instead of writing into an existing file.
  const std::string temporary = path.string() + ".tmp-" + std::to_string(random());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  bool ok = true;
  size_t written = 0;
  while (ok && written < content.size()) {
    // write may take only part of the data, so the loop goes on from `written`; an interrupted
    // call is simply repeated.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write or fsync.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Checked before appending, so content never exceeds the limit; a file of exactly kMaxFileSize
    // passes.
    if (n < 0 || content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace quorvane::node
