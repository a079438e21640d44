#pragma once
// The last-inference time: whole seconds since the Unix epoch of the latest chat turn, llama-server
// start or API request (0 = never). The idle-unload watcher measures from it.
#include <atomic>
#include <cstdint>

namespace quorvane::inference {

extern std::atomic<uint64_t> LAST_INFERENCE_EPOCH;

// Stores the current time into LAST_INFERENCE_EPOCH, and notes it as the data folder's last inference
// (the engine is shared by every process on the folder).
void touch_inference_activity();

}  // namespace quorvane::inference
