#include "inference/engine_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "common/data_dir.h"
#include "common/file_lock.h"
#include "common/plain_file.h"
#include "common/text.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_record.h"

namespace quorvane::inference {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr const char* kLockName = "llama_server.lock";
constexpr const char* kUsersName = "llama_server.users";
constexpr const char* kTurnsName = "llama_server.turns";
// A turn waits this long at most for an idle unload under way.
constexpr auto kTurnWait = 15s;
// User files looked at, at most (each live process of the application holds one).
constexpr size_t kMaxUserFiles = 4096;

bool single_named_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// A file of ours at the top of the data folder, created when missing, never through a link; the error
// says what stands there instead (a link, a special file, a file with other names) or why it could not
// be opened.
Result<OpenFile> open_folder_file(const char* name) {
  const fs::path path = get_data_dir() / name;
  auto file = open_plain_file(path, O_RDWR | O_CREAT, 0600);
  if (!file) return fail(file.error());
  if (!single_named_file(file->fd())) {
    return fail(fmt::format("{} has other names (hard links), which Quorvane AI does not use; remove it and try again.",
                            decode_utf8_lossy(path.native())));
  }
  return file;
}

bool same_entry(int fd, int folder, const char* name) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The users' folder, made when missing; -1 when it cannot be opened or is not a plain folder.
int open_users_folder() {
  const fs::path path = get_data_dir() / kUsersName;
  (void)::mkdir(path.c_str(), 0700);
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string own_user_name() {
  const LlamaServerRecord self = starter_of_this_process({});
  return fmt::format("{}-{}", self.starter_pid, self.starter_start_ticks);
}

// This process's user files, by data folder (tests move between homes), each held locked.
struct Users {
  std::mutex mutex;
  std::map<fs::path, int> held;
};
Users& USERS() {
  static auto* users = new Users;  // never destroyed: the process-end work may use it
  return *users;
}

}  // namespace

Result<EngineFolderLock> take_engine_folder_lock(std::chrono::milliseconds limit) {
  auto file = open_folder_file(kLockName);
  if (!file) return fail(file.error());
  const int fd = file->release();
  if (const LockWait taken = lock_within(fd, LOCK_EX, limit); taken != LockWait::Taken) {
    ::close(fd);
    if (taken == LockWait::Unsupported) {
      // A file system without locks: the processes cannot take turns; go on as one would alone.
      return EngineFolderLock(-1);
    }
    return fail("Another Quorvane AI process is starting or stopping llama-server; try again in a moment.");
  }
  return EngineFolderLock(fd);
}

bool register_engine_user() {
  auto& users = USERS();
  const fs::path folder = get_data_dir();
  std::lock_guard lock(users.mutex);
  if (users.held.contains(folder)) return true;
  const int directory = open_users_folder();
  if (directory < 0) return false;
  const std::string name = own_user_name();
  // A sweeper that found the file unlocked in the moment before we locked it may have removed it:
  // then the name is taken anew.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (single_named_file(fd) && flock_uninterrupted(fd, LOCK_EX) == 0 && same_entry(fd, directory, name.c_str())) {
      users.held.emplace(folder, fd);
      ::close(directory);
      return true;
    }
    ::close(fd);
  }
  ::close(directory);
  return false;
}

size_t other_engine_users(const EngineFolderLock&) {
  const int directory = open_users_folder();
  if (directory < 0) return 0;
  const int listing_fd = ::dup(directory);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    ::close(directory);
    return 0;
  }
  const std::string own = own_user_name();
  size_t live = 0;
  size_t seen = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || name == own) continue;
    if (++seen > kMaxUserFiles) break;
    const int fd = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (!single_named_file(fd)) {
      ::close(fd);
      continue;
    }
    if (flock_uninterrupted(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: its process has ended. Its name is checked again under our lock.
      if (same_entry(fd, directory, entry->d_name)) (void)::unlinkat(directory, entry->d_name, 0);
    } else if (errno == EWOULDBLOCK) {
      ++live;
    }
    ::close(fd);
  }
  ::closedir(listing);
  ::close(directory);
  return live;
}

void unregister_engine_user(const EngineFolderLock&) {
  auto& users = USERS();
  const fs::path folder = get_data_dir();
  std::lock_guard lock(users.mutex);
  const auto found = users.held.find(folder);
  if (found == users.held.end()) return;
  const int directory = open_users_folder();
  if (directory >= 0) {
    const std::string name = own_user_name();
    if (same_entry(found->second, directory, name.c_str())) (void)::unlinkat(directory, name.c_str(), 0);
    ::close(directory);
  }
  ::close(found->second);
  users.held.erase(found);
}

std::shared_ptr<const EngineTurn> EngineTurn::begin(Wait wait) {
  auto file = open_folder_file(kTurnsName);
  if (!file) return nullptr;
  const int fd = file->release();
  if (lock_within(fd, LOCK_SH, wait == Wait::Yes ? std::chrono::milliseconds(kTurnWait) : 0ms) != LockWait::Taken) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const EngineTurn>(new EngineTurn(fd));
}

EngineTurn::~EngineTurn() {
  // However long the turn took, the engine's idle time counts from its end.
  touch_inference_activity();
  ::close(fd_);
}

std::optional<IdleTurns> hold_idle_turns() {
  auto file = open_folder_file(kTurnsName);
  if (!file) return IdleTurns(-1);  // no turn can be marked either
  const int fd = file->release();
  if (flock_uninterrupted(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    return IdleTurns(-1);
  }
  return IdleTurns(fd);
}

uint64_t folder_inference_epoch() {
  struct stat status {};
  const fs::path path = get_data_dir() / kTurnsName;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_mtim.tv_sec <= 0) return 0;
  return static_cast<uint64_t>(status.st_mtim.tv_sec);
}

void note_folder_inference(uint64_t epoch) {
  const auto file = open_folder_file(kTurnsName);
  if (!file) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(epoch), 0}};
  (void)::futimens(file->fd(), times);
}

}  // namespace quorvane::inference
