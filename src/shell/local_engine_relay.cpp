/*
 * Decides whether a page request may go to the local daemon and builds the upstream request for
 * it, without sending anything. Engine, path, method and body size are checked in that order, and
 * the first failed check sets the refusal's status. Only the method, path, content type and body
 * are taken over from the page; host, port and time limits are set here.
 */
#include "shell/local_engine_relay.h"

#include <charconv>
#include <chrono>

#include "common/endpoints.h"

namespace quorvane::shell {
namespace {

struct Route {
  std::string_view method;
  std::string_view path;
};

// The daemon's routes the page uses: model lists, chat and generation, model management.
constexpr Route kOllamaRoutes[] = {
    {"GET", "/api/tags"},        {"GET", "/api/ps"},      {"GET", "/api/version"},    {"POST", "/api/show"},
    {"POST", "/api/chat"},       {"POST", "/api/generate"}, {"POST", "/api/embed"},  {"POST", "/api/embeddings"},
    {"POST", "/api/pull"},       {"DELETE", "/api/delete"},
};

// A streamed reply may run as long as the model writes; the page's Stop ends it sooner.
constexpr std::chrono::minutes kRelayTimeLimit{30};

// The whole text must be a number from 1 to 65535, else 11434 is used: "8080" is taken, while
// "8080x" stops before the end and "70000" is out of range.
uint16_t ollama_port() {
  const std::string text = endpoints::value(endpoints::kOllamaPort);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port > 0 && port < 65536 ? static_cast<uint16_t>(port)
                                                                                               : 11434;
}

}  // namespace

std::expected<HttpRequest, RelayRefusal> local_engine_request(std::string_view engine, std::string_view method,
                                                                std::string_view path, std::string_view content_type,
                                                                std::string body) {
  if (engine != "ollama") return std::unexpected(RelayRefusal{404, "Unknown local engine."});
  bool path_known = false;
  for (const Route& route : kOllamaRoutes) {
    // Paths are compared whole, so "/api/chat/" is not "/api/chat" and ends in the 404 below.
    if (route.path != path) continue;
    path_known = true;
    if (route.method != method) continue;
    if (body.size() > kMaxRelayedBodyBytes) return std::unexpected(RelayRefusal{413, "Request too large."});
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = ollama_port();
    request.method = std::string(method);
    request.target = std::string(path);
    if (!content_type.empty()) request.headers.emplace_back("Content-Type", std::string(content_type));
    request.body = std::move(body);
    request.connect_timeout = std::chrono::seconds(2);
    request.total_timeout = kRelayTimeLimit;
    return request;
  }
  // A known path with the wrong method gets 405, such as GET on "/api/chat".
  if (path_known) return std::unexpected(RelayRefusal{405, "Method not allowed."});
  return std::unexpected(RelayRefusal{404, "Not found."});
}

}  // namespace quorvane::shell
