#pragma once
// A small HTTP/1.1 client for loopback services (llama-server, Ollama, stand-ins): one request per
// connection with "Connection: close", a connect time-out and one limit for the whole exchange.
// Replies are parsed, not sliced: chunked bodies are decoded, Content-Length honoured.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quorvane {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string host = "127.0.0.1";
  uint16_t port = 80;
  std::string method = "GET";
  std::string target = "/";
  HttpHeaders headers;  // Host, Connection and Content-Length are added
  std::string body;
  std::chrono::milliseconds connect_timeout{600};
  std::chrono::milliseconds total_timeout{3000};  // connect, send and the whole read
  size_t max_body_bytes = 256 * 1024 * 1024;
};

struct HttpResponse {
  unsigned status = 0;
  std::string reason;
  HttpHeaders headers;
  std::string body;  // decoded (de-chunked) bytes

  // Case-insensitive header lookup.
  std::optional<std::string> header(std::string_view name) const;
};

// Fails with a short description ("connect timed out", "connection refused", ...).
Result<HttpResponse> http_request(const HttpRequest& request);

// The same exchange as an awaitable on the caller's executor, for servers that relay on the runtime.
boost::asio::awaitable<Result<HttpResponse>> async_http_request(HttpRequest request);

// Streams the reply: `on_head` gets the status line and headers, `on_body` each decoded piece of the
// body as it arrives (return false to stop). The total time-out still bounds the whole exchange.
struct HttpStreamHandlers {
  std::function<void(const HttpResponse& head)> on_head;
  std::function<bool(std::string_view piece)> on_body;
};
Result<unsigned> http_request_streaming(const HttpRequest& request, const HttpStreamHandlers& handlers);

// True when a TCP connection to host:port succeeds within `timeout`.
bool tcp_port_answers(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

}  // namespace quorvane
