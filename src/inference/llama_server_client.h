#pragma once
// One non-streamed chat completion from the local llama-server.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::inference {

// The trimmed, non-empty first choice's message content, or nullopt.
std::optional<std::string> query_local_llama_server(std::string_view prompt,
                                                    const std::optional<std::string>& system_text);

}  // namespace quorvane::inference
