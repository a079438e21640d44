#pragma once
// One chat completion from the local llama-server, read as it streams.
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "inference/engine_exchange.h"

namespace quorvane::inference {

// The first choice's text, trimmed and not blank; or why there is none (the engine unreachable, a
// failure with its cause, or stopped through `cancel`).
EngineAnswer query_local_llama_server(std::string_view prompt, const std::optional<std::string>& system_text,
                                      RequestCancel* cancel = nullptr);

}  // namespace quorvane::inference
