#pragma once
// Unloads llama-server when no inference happened for the configured idle minutes.
#include <cstdint>

namespace quorvane::inference {

// Starts the watcher the first time it is called; it checks every 30 s (a setting) for the life of the
// process.
void ensure_idle_eviction_watcher();

// One check at `now_epoch` (seconds since the epoch); true when it stopped the child.
bool idle_unload_pass(uint64_t now_epoch);

}  // namespace quorvane::inference
