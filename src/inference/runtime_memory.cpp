/*
 * Keeps the memory settings in process-wide state: atomics for the numbers and a mutex-guarded
 * string for the cache precision. The setter clamps and normalises on the way in, and the getter
 * copies the values into a plain struct that needs no locking afterwards.
 */
#include "inference/runtime_memory.h"

#include <algorithm>
#include <mutex>

namespace quorvane::inference {
namespace {

// text is read and written only with mutex held, and holds one of the results of
// normalise_precision.
struct PrecisionStore {
  std::mutex mutex;
  std::string text = "q8_0";
};

PrecisionStore& get_kv_precision_store() {
  // Built on first use, which the language makes thread-safe.
  static PrecisionStore store;
  return store;
}

std::string normalise_precision(std::string_view precision) {
  if (precision == "f16" || precision == "fp16") return "f16";
  if (precision == "q4_0") return "q4_0";
  // The comparison is case-sensitive, so "F16", an empty text and other unknown spellings end
  // here.
  return "q8_0";
}

}  // namespace

std::atomic<uint64_t> IDLE_UNLOAD_MINUTES{5};
std::atomic<uint32_t> ACTIVE_CTX_SIZE{8192};
std::atomic<int32_t> ACTIVE_GPU_LAYERS{-1};

Json to_json(const RuntimeMemoryConfig& config) {
  Json json = Json::object();
  json["idle_unload_minutes"] = config.idle_unload_minutes;
  json["kv_cache_precision"] = config.kv_cache_precision;
  json["context_size"] = config.context_size;
  json["gpu_layers"] = config.gpu_layers;
  return json;
}

RuntimeMemoryConfig get_runtime_memory_config() {
  RuntimeMemoryConfig config;
  {
    auto& store = get_kv_precision_store();
    std::lock_guard lock(store.mutex);
    config.kv_cache_precision = store.text;
  }
  config.idle_unload_minutes = IDLE_UNLOAD_MINUTES.load();
  config.context_size = ACTIVE_CTX_SIZE.load();
  config.gpu_layers = ACTIVE_GPU_LAYERS.load();
  return config;
}

void set_runtime_memory_config(uint64_t idle_minutes, std::string_view precision, uint32_t context_size,
                               std::optional<int32_t> gpu_layers) {
  IDLE_UNLOAD_MINUTES.store(idle_minutes);
  // A request for 1024 is stored as 2048, while 4096 stays as it is; there is no upper limit here.
  ACTIVE_CTX_SIZE.store(std::max<uint32_t>(context_size, 2048));
  if (gpu_layers) ACTIVE_GPU_LAYERS.store(*gpu_layers);
  auto& store = get_kv_precision_store();
  std::lock_guard lock(store.mutex);
  store.text = normalise_precision(precision);
}

}  // namespace quorvane::inference
