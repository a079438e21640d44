/*
 * Holds one open descriptor on a model's partial file and carries it from opening to the move into
 * place. Locking, truncation and checks act on the descriptor, so they apply to the opened file
 * even if its name is replaced meanwhile; is_at ties the two together where a name matters. A
 * download opens the file, takes the lock, asks place what an earlier holder left, and after the
 * transfer checks and installs it. No method tests for the lock itself, so that order is up to the
 * caller.
 */
#include "inference/partial_download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/os_error.h"
#include "common/text.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kSmallestModelFile = 1048576;

std::string shown(const fs::path& path) { return decode_utf8_lossy(path.string()); }

}  // namespace

Result<PartialDownload> PartialDownload::open(fs::path path) {
  // Appending: every write of curl's lands at the end, after what an earlier attempt left.
  constexpr int kFlags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  // With O_NOFOLLOW a link as the last component fails with ELOOP. unlink removes the link, not
  // its target, and the single retry then creates a regular file.
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0) return fail(fmt::format("the partial file {} could not be opened: {}", shown(path), last_os_error_text()));
  struct stat opened {};
  // Nothing owns fd until the object is built, so this refusal closes it by hand.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail(fmt::format("the partial file {} is not a regular file", shown(path)));
  }
  // Opened without waiting (a FIFO in its place would block); a regular file's reads and writes
  // never wait anyway, and curl gets it as an ordinary stream.
  ::fcntl(fd, F_SETFL, O_APPEND);
  return PartialDownload(std::move(path), fd);
}

// The source is left with -1; otherwise its destructor would close the descriptor under the new
// owner.
PartialDownload::PartialDownload(PartialDownload&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PartialDownload::~PartialDownload() {
  if (fd_ >= 0) ::close(fd_);
}

bool PartialDownload::try_lock() {
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool PartialDownload::is_at(const fs::path& path) const {
  struct stat opened {};
  struct stat named {};
  // An inode number is unique only within its device, so both are compared. lstat makes a link
  // count as itself, not as the file it points to.
  return ::fstat(fd_, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

PartialDownload::Place PartialDownload::place(const fs::path& final_path) const {
  // Once another process has renamed the file, the descriptor matches final_path; Elsewhere means
  // it was unlinked or replaced.
  if (is_at(path_)) return Place::Partial;
  return is_at(final_path) ? Place::Installed : Place::Elsewhere;
}

uint64_t PartialDownload::size() const {
  struct stat opened {};
  return ::fstat(fd_, &opened) == 0 ? static_cast<uint64_t>(opened.st_size) : 0;
}

Result<void> PartialDownload::restart() {
  if (::ftruncate(fd_, 0) != 0) {
    return fail(fmt::format("the partial file {} could not be emptied: {}", shown(path_), last_os_error_text()));
  }
  return {};
}

Result<void> PartialDownload::check_model_file(std::optional<uint64_t> expected_size) const {
  const uint64_t bytes = size();
  // Compared before the minimum, so 500000 bytes of an expected 2000000 are reported as
  // incomplete, not as too small.
  if (expected_size && bytes != *expected_size) {
    return fail(fmt::format("the file is incomplete: it holds {} bytes of the {} that arrived", bytes, *expected_size));
  }
  if (bytes < kSmallestModelFile) {
    return fail(fmt::format("the file that arrived is not a GGUF model: {} bytes, less than the {} of the smallest "
                            "model file",
                            bytes, kSmallestModelFile));
  }
  char magic[4] = {};
  if (::pread(fd_, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
      std::string_view(magic, sizeof magic) != "GGUF") {
    return fail(std::string("the file that arrived is not a GGUF model: it does not begin with \"GGUF\""));
  }
  return {};
}

Result<void> PartialDownload::install(const fs::path& final_path) const {
  if (::rename(path_.c_str(), final_path.c_str()) != 0) return fail(last_os_error_text());
  // rename goes by name, not by descriptor, so only this check shows that the file moved is the
  // one held open.
  if (!is_at(final_path)) return fail(std::string("another file took its place while it was moved"));
  return {};
}

void PartialDownload::remove() const {
  if (is_at(path_)) ::unlink(path_.c_str());
}

}  // namespace quorvane::inference
