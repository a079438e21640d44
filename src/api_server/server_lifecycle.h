#pragma once
// The OpenAI-style server's life: started on the page's request on a loopback port, stopped, reported.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::api_server {

struct ApiServerStatus {
  bool running = false;
  uint16_t port = 0;
  std::string endpoint_url;
  std::string upstream_engine;
};

Json to_json(const ApiServerStatus& status);

// The last port bound (1234 before any start); never reset by a stop.
extern std::atomic<uint16_t> SERVER_PORT;

ApiServerStatus get_status();

// Binds 127.0.0.1:`port` (1234 when absent; 0 picks a free port), or only reports when it already
// serves that port. A server on another port is stopped first.
Result<ApiServerStatus> start_server(std::optional<uint16_t> port);

ApiServerStatus stop_server();

}  // namespace quorvane::api_server
