#pragma once
// Loopback ports of the two local engines (settings; 8090 and 11434 unless overridden).
#include <cstdint>

namespace quorvane::inference {

uint16_t llama_server_port();
uint16_t ollama_port();

}  // namespace quorvane::inference
