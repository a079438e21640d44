#pragma once
// Writers of the application's files take turns through exclusive file locks (flock), in this process
// and across processes. A turn is waited for a bounded time: a holder that keeps the lock longer is a
// process that is stuck, or holds it for its whole life, and the writer then fails with a message that
// says so instead of hanging its caller.
#include <chrono>
#include <filesystem>
#include <string>

namespace quorvane {

// How long a writer waits for its turn: the setting QUORVANE_LOCK_WAIT_SECS (whole seconds above 0),
// 10 s by default.
std::chrono::seconds lock_wait_limit();

enum class LockWait {
  Taken,
  Busy,         // another holder kept it for the whole wait
  Unsupported,  // the file system takes no such locks (errno says why)
};

// flock(fd, operation), tried again when a signal interrupts it: 0, or -1 with errno set.
int flock_uninterrupted(int fd, int operation);

// Takes `operation` (LOCK_EX or LOCK_SH) on `fd`, waiting at most `limit` (with no wait: one try).
LockWait lock_within(int fd, int operation, std::chrono::milliseconds limit);

// Takes an exclusive lock on `fd`, waiting at most lock_wait_limit().
LockWait lock_exclusively_within_limit(int fd);

// "<path> is busy: another writer has held it for more than 10 s; try again in a moment."
std::string lock_busy_text(const std::filesystem::path& path);

}  // namespace quorvane
