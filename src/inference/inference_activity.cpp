#include "inference/inference_activity.h"

#include "common/time_format.h"

namespace quorvane::inference {

std::atomic<uint64_t> LAST_INFERENCE_EPOCH{0};

void touch_inference_activity() { LAST_INFERENCE_EPOCH.store(epoch_seconds_now()); }

}  // namespace quorvane::inference
