#pragma once
// What the application asks of the local Ollama daemon: its model lists, the model for a chat turn,
// and one generation, streamed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/json.h"
#include "inference/engine_exchange.h"

namespace quorvane::inference {

// The Ollama name an "ollama-" model id stands for: "qwen3:8b" for the catalogue row "ollama-qwen3",
// otherwise the id without its leading "ollama-" prefixes.
std::string ollama_pull_name(std::string_view model_id);

// Names of "/api/tags" or "/api/ps"; empty on any failure.
std::vector<std::string> fetch_ollama_model_list(std::string_view path);

// The whole "/api/tags" reply body as JSON (for sizes), or nullopt.
std::optional<Json> fetch_ollama_tags();

// The model a chat turn uses: the active "ollama-" model when installed, else the first running model,
// else "qwen3:1.7b", else the first tag naming qwen, else the first tag.
std::optional<std::string> resolve_ollama_model_name();

// The "response" of "/api/generate", read as it streams, trimmed and not blank; or why there is none
// (unreachable, a failure with its cause, or stopped through `cancel`).
EngineAnswer query_local_ollama(std::string_view prompt, std::string_view model, RequestCancel* cancel = nullptr);

}  // namespace quorvane::inference
