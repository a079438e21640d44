#pragma once
// The page's requests to the Ollama daemon, relayed by the shell. The window's page has the app's
// own scheme as its origin, which Ollama's default list of allowed browser origins does not hold;
// the relay asks the daemon on the loopback address without a browser origin, so Ollama works as
// installed, with no setting to change. Only the daemon's documented routes pass, each with its
// method, and only requests carrying the launch token (the app's own top frame) are relayed.
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/result.h"

namespace quorvane::shell {

struct RelayRefusal {
  unsigned status;
  std::string text;
};

// The largest request body relayed (a chat turn with its context blocks fits many times over).
inline constexpr size_t kMaxRelayedBodyBytes = 16 * 1024 * 1024;

// The upstream request for a page request of `method` to kLocalEnginePath + `engine` + `path`, or
// the refusal to answer the page with.
std::expected<HttpRequest, RelayRefusal> local_engine_request(std::string_view engine, std::string_view method,
                                                                std::string_view path, std::string_view content_type,
                                                                std::string body);

}  // namespace quorvane::shell
