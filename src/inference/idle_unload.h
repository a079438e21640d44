#pragma once
// Unloads the data folder's llama-server when no process on the folder made an inference for the
// configured idle minutes, and none has a turn under way.
#include <cstdint>

namespace quorvane::inference {

// Starts the watcher the first time it is called; it checks every 30 s (a setting) for the life of the
// process.
void ensure_idle_eviction_watcher();

// One check at `now_epoch` (seconds since the epoch); true when it stopped the engine.
bool idle_unload_pass(uint64_t now_epoch);

}  // namespace quorvane::inference
