#include "inference/inference_activity.h"

#include "common/time_format.h"
#include "inference/engine_folder.h"

namespace quorvane::inference {

std::atomic<uint64_t> LAST_INFERENCE_EPOCH{0};

void touch_inference_activity() {
  const uint64_t now = epoch_seconds_now();
  LAST_INFERENCE_EPOCH.store(now);
  // Every process on the data folder shares its engine, and so its idle time.
  note_folder_inference(now);
}

}  // namespace quorvane::inference
