#pragma once
// Keeps the machine from idling into sleep while the user's Keep Awake switch is on: a logind
// inhibitor ("idle:sleep", mode "block") taken over the system D-Bus. logind holds the inhibitor for
// as long as we keep the file descriptor it hands out; closing it (or exiting) releases it.
#include <mutex>

#include "common/result.h"

namespace quorvane::host {

class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the inhibitor unless one is held already; the error names why none could be taken
  // (no system bus, no logind, refused).
  Result<void> hold();
  // Gives the inhibitor back; nothing happens when none is held.
  void release();
  bool held() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
};

// The process's one inhibitor, used by the keep-awake command.
SleepInhibitor& keep_awake_inhibitor();

}  // namespace quorvane::host
