#include "common/file_lock.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/endpoints.h"
#include "common/text.h"

namespace quorvane {
namespace {

constexpr endpoints::Setting kLockWaitSeconds{"QUORVANE_LOCK_WAIT_SECS", "10"};

}  // namespace

std::chrono::seconds lock_wait_limit() {
  const auto seconds = endpoints::number<uint32_t>(kLockWaitSeconds, 10);
  return std::chrono::seconds(seconds == 0 ? 10 : seconds);
}

int flock_uninterrupted(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

LockWait lock_within(int fd, int operation, std::chrono::milliseconds limit) {
  // flock has no time limit of its own: the lock is tried, with pauses that grow from 1 ms to 50 ms, so
  // that a short turn of another holder costs little and a long one no busy loop.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pause_ms = 1;
  while (true) {
    if (flock_uninterrupted(fd, operation | LOCK_NB) == 0) return LockWait::Taken;
    if (errno != EWOULDBLOCK) return LockWait::Unsupported;
    if (std::chrono::steady_clock::now() >= deadline) return LockWait::Busy;
    ::poll(nullptr, 0, pause_ms);
    pause_ms = std::min(pause_ms * 2, 50);
  }
}

LockWait lock_exclusively_within_limit(int fd) { return lock_within(fd, LOCK_EX, lock_wait_limit()); }

std::string lock_busy_text(const std::filesystem::path& path) {
  return fmt::format("{} is busy: another writer has held it for more than {} s; try again in a moment.",
                     decode_utf8_lossy(path.native()), lock_wait_limit().count());
}

}  // namespace quorvane
