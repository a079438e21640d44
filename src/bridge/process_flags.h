#pragma once
// Process-wide flags the page sets through the bridge; never persisted, false at every start.
#include <atomic>

namespace quorvane::bridge {

// Read by the window-close handler: true hides the window to the tray instead of exiting.
inline std::atomic<bool> KEEP_WARM_ON_CLOSE{false};

// The user's keep-awake wish; while it is on, the keep-awake command also holds a sleep inhibitor.
inline std::atomic<bool> KEEP_AWAKE_WHILE_ACTIVE{false};

}  // namespace quorvane::bridge
