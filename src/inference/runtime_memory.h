#pragma once
// The llama-server memory settings, held in memory for the life of the process.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorvane::inference {

struct RuntimeMemoryConfig {
  uint64_t idle_unload_minutes = 5;  // 0 disables idle unloading
  std::string kv_cache_precision = "q8_0";
  uint32_t context_size = 8192;
  int32_t gpu_layers = -1;  // negative: automatic
};

Json to_json(const RuntimeMemoryConfig& config);

extern std::atomic<uint64_t> IDLE_UNLOAD_MINUTES;
extern std::atomic<uint32_t> ACTIVE_CTX_SIZE;
extern std::atomic<int32_t> ACTIVE_GPU_LAYERS;

RuntimeMemoryConfig get_runtime_memory_config();
// Context raised to at least 2048; precision normalised to "f16", "q4_0" or "q8_0"; GPU layers only
// when given.
void set_runtime_memory_config(uint64_t idle_minutes, std::string_view precision, uint32_t context_size,
                               std::optional<int32_t> gpu_layers);

}  // namespace quorvane::inference
