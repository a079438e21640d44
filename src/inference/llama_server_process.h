#pragma once
// The llama-server child process: found, started for a model with the runtime memory settings on the
// loopback port, and stopped. At most one child is held; it is deliberately not stopped when the
// application exits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::inference {

// "llama-server" in the bin folder, beside our executable, or as `which` finds it.
std::optional<std::filesystem::path> find_llama_server_binary();

// True when a TCP connection to 127.0.0.1:`port` is established within 400 ms.
bool is_port_listening(uint16_t port);

// Stops any running child, then starts llama-server for the model and waits briefly for it to listen.
Result<std::string> start_llama_server(std::string_view model_id);

// While our child answers /health with 503 (still loading its model), waits for it, at most `limit`.
// Returns at once when there is no child or it answers anything else (or nothing).
void wait_while_llama_server_loads(std::chrono::milliseconds limit);

// Kills and reaps the child, if there is one.
Result<std::string> stop_llama_server();

// Whether the slot holds a child (running or not).
bool llama_child_present();

}  // namespace quorvane::inference
