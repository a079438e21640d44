#pragma once
// One request to a local engine on the loopback address, judged only by its JSON body: the status line
// and headers are not examined (an error body simply lacks the keys the caller wants).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/http_client.h"
#include "common/json.h"

namespace quorvane::inference {

struct EngineExchange {
  uint16_t port = 0;
  std::string method = "GET";
  std::string target;
  HttpHeaders headers;  // beyond Host, Connection and Content-Length
  std::string body;
  std::chrono::milliseconds connect_timeout{600};
  std::chrono::milliseconds read_timeout{3000};
};

// The text of a JSON string trimmed of white space, when it is a string and not blank.
std::optional<std::string> non_blank_text(const Json& value);

// The reply body parsed as JSON; nullopt when the engine is unreachable, too slow or answers non-JSON.
std::optional<Json> exchange_json(const EngineExchange& exchange);

}  // namespace quorvane::inference
