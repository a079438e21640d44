#pragma once
// One llama-server per data folder, shared by every process of the application on it (the window,
// scripts through the bridge). The processes take turns to start, switch and stop it (an exclusive
// lock on "llama_server.lock"); each process that uses it holds a locked user file in
// "llama_server.users" for the rest of its life, so that a process ending knows whether another still
// uses it (a process that ended, however it ended, holds no lock: its file no longer counts); and each
// turn that uses it holds a shared lock on "llama_server.turns", whose modification time is the
// folder's last inference, so that no idle unload ends the engine under another process's turn. None
// of these names is opened through a link, or when a special file or a file with other names stands
// there.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/plain_file.h"
#include "common/result.h"

namespace quorvane::inference {

// A lock on one of the folder's files, held until destroyed (closing the file releases it); `Tag` keeps
// the locks of different files apart.
template <typename Tag>
class FolderFileLock {
 public:
  // -1 where the file system has no locks: then the processes cannot take turns.
  explicit FolderFileLock(int fd) : file_(fd) {}

 private:
  OpenFile file_;
};

// The folder's engine lock: starts, switches and stops, one process (and one thread) at a time.
using EngineFolderLock = FolderFileLock<struct EngineFolderTag>;
// Waits at most `limit` for the lock; the error says what stood in the way.
Result<EngineFolderLock> take_engine_folder_lock(std::chrono::milliseconds limit);

// Counts this process among the users of the folder's engine until it ends (once per folder; later
// calls only look). False when the folder cannot hold its user file.
bool register_engine_user();

// How many other live processes use the folder's engine; the files of ended ones are removed.
size_t other_engine_users(const EngineFolderLock& held);

// This process no longer uses the folder's engine (it is ending).
void unregister_engine_user(const EngineFolderLock& held);

// A turn that uses the engine, from its look for the engine to its last byte: while one is held in any
// process on the folder, the engine is not unloaded for being idle. Ending it counts as inference.
class EngineTurn {
 public:
  enum class Wait {
    No,   // a turn is not marked while an idle unload is under way
    Yes,  // waits (bounded) for an idle unload under way to end
  };
  // Nullptr when the turn could not be marked (it then runs unmarked).
  static std::shared_ptr<const EngineTurn> begin(Wait wait);

  ~EngineTurn();
  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;

 private:
  explicit EngineTurn(int fd) : fd_(fd) {}
  int fd_;
};

// Held by an idle unload: no turn runs anywhere on the folder, and none begins until it is released.
using IdleTurns = FolderFileLock<struct IdleTurnsTag>;
// Nullopt while a turn runs.
std::optional<IdleTurns> hold_idle_turns();

// The folder's last inference (whole seconds since the epoch), as any process on it noted it; 0 when
// none was noted.
uint64_t folder_inference_epoch();
void note_folder_inference(uint64_t epoch);

}  // namespace quorvane::inference
