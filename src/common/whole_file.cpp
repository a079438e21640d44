#include "common/whole_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "common/disk_full.h"
#include "common/file_lock.h"
#include "common/os_error.h"
#include "common/plain_file.h"
#include "common/temporary_files.h"

namespace quorvane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

fs::path folder_of(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool same_file(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// What follows the mark in a temporary file's name: hexadecimal digits and dashes (also the names
// earlier versions of this program gave theirs: decimal numbers, a process id and a count).
bool is_temporary_suffix(std::string_view suffix) {
  return !suffix.empty() && suffix.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The turn of one writer of a folder: an exclusive lock on the folder itself, which every writer of
// this program takes, in this process or another, waited for at most the lock wait. Where the file
// system has no such locks, at least the writers of this process take turns.
class FolderTurn {
 public:
  explicit FolderTurn(const fs::path& folder)
      : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      switch (lock_exclusively_within_limit(fd_)) {
        case LockWait::Taken:
          return;
        case LockWait::Busy:
          busy_ = true;
          return;
        case LockWait::Unsupported:
          break;
      }
    }
    static std::mutex without_folder_locks;
    fallback_ = std::unique_lock(without_folder_locks);
  }
  ~FolderTurn() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

  // Ok once the turn is ours; the refusal when another writer kept the folder for the whole wait.
  Result<void> taken() const {
    if (busy_) return fail(lock_busy_text(folder_));
    return {};
  }

  // Makes the folder's new entry (a rename) durable; best effort.
  void flush() const {
    if (fd_ >= 0) (void)::fsync(fd_);
  }

 private:
  fs::path folder_;
  int fd_;
  bool busy_ = false;
  std::unique_lock<std::mutex> fallback_;
};

// Writes `content` to a new temporary file and renames it over `path`; the caller has the folder's turn.
Result<void> replace_in_turn(const fs::path& path, std::string_view content, unsigned mode, const FolderTurn& turn) {
  remove_stale_temporary_files(path);
  auto file = ReplacementFile::create(path, mode);
  if (!file) return fail(file.error());
  if (!write_all(file->fd(), content)) return fail(file_error_text(folder_of(path), errno));
  if (auto committed = file->commit(); !committed) return committed;
  turn.flush();
  return {};
}

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path, size_t limit) {
  // Never through a link, and never a named pipe, which would hang its reader.
  const auto file = open_plain_file(path, O_RDONLY);
  if (!file) return std::nullopt;
  struct stat status {};
  if (::fstat(file->fd(), &status) != 0 || static_cast<uint64_t>(status.st_size) > limit) return std::nullopt;
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(file->fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || content.size() + static_cast<size_t>(got) > limit) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, static_cast<size_t>(got));
  }
}

Result<void> write_whole_file(const fs::path& path, std::string_view content, unsigned mode) {
  const FolderTurn turn(folder_of(path));
  if (auto taken = turn.taken(); !taken) return taken;
  return replace_in_turn(path, content, mode, turn);
}

Result<void> update_whole_file(const fs::path& path, const FileChange& change, unsigned mode) {
  const FolderTurn turn(folder_of(path));
  if (auto taken = turn.taken(); !taken) return taken;
  const auto changed = change(read_whole_file(path));
  if (!changed) return {};
  return replace_in_turn(path, *changed, mode, turn);
}

void remove_stale_temporary_files(const fs::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTemporaryMark);
  std::error_code error;
  for (auto entry = fs::directory_iterator(folder_of(target), error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(prefix) || !is_temporary_suffix(std::string_view(name).substr(prefix.size()))) continue;
    const int fd = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    // A live writer holds its lock until the rename; a killed one holds nothing. The name is checked
    // again under our lock: the file may have been renamed into place meanwhile.
    if (flock_uninterrupted(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, entry->path())) ::unlink(entry->path().c_str());
    ::close(fd);
  }
}

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, unsigned mode) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const uint64_t tag = (uint64_t{random()} << 32) | random();
    fs::path temporary = target;
    temporary += fmt::format("{}{:016x}", kTemporaryMark, tag);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(file_error_text(folder_of(target), errno));
    // Locked before anything is written. A sweeper that found the file unlocked in the moment
    // before may have removed it: then the name is no longer ours, and another one is taken.
    (void)flock_uninterrupted(fd, LOCK_EX);
    if (same_file(fd, temporary)) {
      if (note_temporary_file(temporary)) return ReplacementFile(target, std::move(temporary), fd);
      // The process is ending: it starts no write that it could not finish.
      ::unlink(temporary.c_str());
      ::close(fd);
      return fail("the application is closing");
    }
    ::close(fd);
  }
  return fail(os_error_text(EEXIST));
}

ReplacementFile::ReplacementFile(fs::path target, fs::path temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), fd_(std::exchange(other.fd_, -1)) {}

ReplacementFile::~ReplacementFile() {
  if (fd_ < 0) return;
  ::unlink(temporary_.c_str());  // still locked, so no sweeper is in the way
  ::close(fd_);
  forget_temporary_file(temporary_);
}

Result<void> ReplacementFile::commit(Flush flush) {
  if (flush == Flush::ToDisk && ::fsync(fd_) != 0) return fail(file_error_text(folder_of(target_), errno));
  // Renamed while still locked: a sweeper never sees our temporary file unlocked.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(file_error_text(folder_of(target_), errno));
  ::close(std::exchange(fd_, -1));
  forget_temporary_file(temporary_);
  return {};
}

}  // namespace quorvane
