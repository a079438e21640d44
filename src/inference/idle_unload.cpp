#include "inference/idle_unload.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "common/endpoints.h"
#include "common/output.h"
#include "common/time_format.h"
#include "inference/engine_folder.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_process.h"
#include "inference/runtime_memory.h"

namespace quorvane::inference {
namespace {

// Time between two checks, in milliseconds.
constexpr endpoints::Setting kIdleCheckIntervalMs{"QUORVANE_IDLE_CHECK_INTERVAL_MS", "30000"};

std::atomic<bool> IDLE_WATCHER_STARTED{false};

std::chrono::milliseconds check_interval() {
  const std::string text = endpoints::value(kIdleCheckIntervalMs);
  uint64_t milliseconds = 30000;
  std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  return std::chrono::milliseconds(std::max<uint64_t>(milliseconds, 10));
}

}  // namespace

bool idle_unload_pass(uint64_t now_epoch) {
  const uint64_t minutes = IDLE_UNLOAD_MINUTES.load();
  if (minutes == 0) return false;
  if (LAST_INFERENCE_EPOCH.load() == 0) return false;
  // Minutes too large to count in seconds never run out.
  if (minutes > std::numeric_limits<uint64_t>::max() / 60) return false;
  // The engine is the folder's: its idle time counts from the last inference of any process there.
  const auto idle_long_enough = [&] {
    const uint64_t last = std::max(LAST_INFERENCE_EPOCH.load(), folder_inference_epoch());
    const uint64_t idle_seconds = now_epoch > last ? now_epoch - last : 0;
    return idle_seconds >= minutes * 60;
  };
  if (!idle_long_enough()) return false;
  // A model being loaded is not idle (its idle time counts from the moment it serves).
  if (llama_server_loading() || !llama_server_present()) return false;
  return unload_idle_llama_server(idle_long_enough, [minutes] {
    print_line(fmt::format("[VRAM-SLEEP] Idle timeout ({} min) reached -> unloading llama-server from VRAM", minutes));
  });
}

void ensure_idle_eviction_watcher() {
  if (IDLE_WATCHER_STARTED.exchange(true)) return;
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(check_interval());
      const uint64_t now = epoch_seconds_now();
      const bool unloaded = idle_unload_pass(now);
      if (debug_enabled()) debug_line(fmt::format("[VRAM-SLEEP] idle check at {}: {}", now, unloaded ? "unloaded" : "kept"));
    }
  }).detach();
}

}  // namespace quorvane::inference
