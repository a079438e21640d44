#pragma once
// A small HTTP/1.1 client for loopback services (llama-server, Ollama, stand-ins): one request per
// connection with "Connection: close", a connect time-out and one limit for the whole exchange (or,
// for a streamed reply, one for each wait on it). Replies are parsed, not sliced: chunked bodies are
// decoded, Content-Length honoured.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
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
  // Streamed replies only: when set, the reply may take as long as it keeps arriving; each wait for its
  // next bytes is bounded by this instead (total_timeout still bounds connecting and sending).
  std::optional<std::chrono::milliseconds> read_gap_timeout;
  size_t max_body_bytes = 256 * 1024 * 1024;
};

// Ends a streamed request under way from another thread: its connection is shut down at once, so the
// server sees its client go, and the request fails as cancelled. A request cancelled before it has
// connected fails as soon as it has.
class RequestCancel {
 public:
  void cancel();
  bool cancelled() const;

  // For the client: the connection to shut down on cancel (false when cancelled already), and its end.
  bool watch(int socket_fd);
  void unwatch();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  int socket_fd_ = -1;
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
// body as it arrives (return false to stop: the connection is closed and the status answered). The
// total time-out bounds the whole exchange unless the request sets a read gap time-out.
struct HttpStreamHandlers {
  std::function<void(const HttpResponse& head)> on_head;
  std::function<bool(std::string_view piece)> on_body;
  RequestCancel* cancel = nullptr;  // optional
};
Result<unsigned> http_request_streaming(const HttpRequest& request, const HttpStreamHandlers& handlers);

// Why a streamed exchange ended without its whole reply.
struct HttpStreamFailure {
  enum class Kind {
    Connect,    // no connection: nothing reached the server
    Send,       // the request could not be sent whole
    TimedOut,   // a wait passed its limit
    Closed,     // the server ended the connection before the reply was complete
    Read,       // any other read error, or a reply that is not HTTP
    Cancelled,  // RequestCancel::cancel
  };
  Kind kind;
  bool reply_begun = false;  // the reply's head had arrived
  std::string text;          // "read timed out", "connect failed: Connection refused", ...
};
std::expected<unsigned, HttpStreamFailure> http_stream_reply(const HttpRequest& request,
                                                             const HttpStreamHandlers& handlers);

// True when a TCP connection to host:port succeeds within `timeout`.
bool tcp_port_answers(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

}  // namespace quorvane
