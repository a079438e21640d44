#pragma once
// Server-side helpers for our loopback/LAN HTTP services.
//  - ServerLoop: the accept loop with the idempotent start/stop of our start commands. A start on the
//    port it already serves only reports; otherwise the old listener is closed (never left serving),
//    the running flag cleared, 120 ms pass, and a new listener is bound. The flag reads false as soon
//    as the accept loop dies. Port 0 binds an ephemeral port, reported by port().
//  - Connection caps per server and per peer address (ConnectionLimits), with the descriptors the rest
//    of the process needs kept in reserve.
//  - read_http_request: reads one request by its head and Content-Length within limits and a deadline,
//    answering "100 Continue" when asked. Line ends may be LF alone and a request line may lack its
//    version; a Content-Length that is no number counts as 0 ("+7" as 7).
//  - close_after_reply: a lingering close, so a reply sent before the request was read whole is not
//    lost to a reset.
#include <sys/types.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/http_client.h"
#include "common/result.h"

namespace quorvane {

struct ConnectionPlaces;

// A connection's place under its server's caps. The handler keeps it for as long as it serves the
// connection; dropping it frees the place.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(std::shared_ptr<ConnectionPlaces> places, std::string peer);
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

 private:
  void release();
  std::shared_ptr<ConnectionPlaces> places_;
  std::string peer_;
};

// How many connections a server serves at once. Beyond a cap a new connection gets the busy answer (or
// is closed) at once, so that one peer, or a flood from many, cannot take the descriptors that the
// store, the engines and the tools need.
struct ConnectionLimits {
  size_t max_connections = 0;  // 0: default_connection_cap()
  size_t max_per_peer = 0;     // 0: the same as max_connections
  // Answers a connection over a cap (best effort; it is closed afterwards either way).
  std::function<void(boost::asio::ip::tcp::socket socket)> busy;
};

// The per-server cap derived from the descriptor limit: a quarter of what is left after the
// descriptors kept for everything else, between 16 and 1024.
size_t default_connection_cap();

// Raises the soft limit on open descriptors as far as the hard limit allows (at process start).
void raise_descriptor_limit();

class ServerLoop {
 public:
  // Called on a runtime thread for every accepted connection; it owns the socket and the slot from
  // then on.
  using ConnectionHandler = std::function<void(boost::asio::ip::tcp::socket socket, ConnectionSlot slot)>;

  enum class StartOutcome { Started, AlreadyRunning };

  // Where accepted sockets run: on the shared runtime, or on the runtime's connection loops (no
  // thread hand-offs for short non-blocking exchanges; see Runtime::connection_executor). With
  // connection loops every loop accepts on the port and serves what it accepted.
  enum class Placement { SharedRuntime, ConnectionLoops };

  // Told the OS error text when accepting fails for good (the loop has ended and its flag is clear).
  using AcceptFailureHandler = std::function<void(const std::string& error_text)>;

  // Binds `bind_address`:`port` and starts accepting. The error is the OS error text of the failed bind.
  Result<StartOutcome> start(const std::string& bind_address, uint16_t port, ConnectionHandler handler,
                             Placement placement = Placement::SharedRuntime,
                             AcceptFailureHandler on_accept_failure = {}, ConnectionLimits limits = {});

  // Closes the listener; the flag reads false afterwards.
  void stop();

  bool running() const { return running_.load(); }
  uint16_t port() const { return port_.load(); }

  ~ServerLoop();

 private:
  struct Listener;
  std::mutex mutex_;  // serialises start/stop
  std::shared_ptr<Listener> listener_;
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> port_{0};
};

struct RequestLimits {
  size_t max_head_bytes = 64 * 1024;
  size_t max_body_bytes = 16 * 1024 * 1024;
  std::chrono::milliseconds deadline{5000};
  size_t max_request_bytes = SIZE_MAX;  // head and body together
  // While the server is crowded (half its places, or half a peer's, taken), a connection that has not
  // sent its first byte within this time is closed, so idle connections make room early.
  std::chrono::milliseconds crowded_first_byte{1000};
};

struct IncomingRequest {
  std::string method;
  std::string target;
  HttpHeaders headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

enum class RequestError { Closed, TimedOut, HeadTooLarge, BodyTooLarge, Malformed };

// Reads one request from `socket`. On a deadline the socket is cancelled and TimedOut returned.
// When the head was read whole but the body was not (over a limit, cut short, late), the head (with
// an empty body) goes to `head_without_body` if given, so a server can still answer it.
boost::asio::awaitable<std::expected<IncomingRequest, RequestError>> read_http_request(
    boost::asio::ip::tcp::socket& socket, RequestLimits limits = {},
    std::optional<IncomingRequest>* head_without_body = nullptr);

// Reads what has already arrived on `socket`, without waiting: would_block when nothing has, eof at the
// peer's end, another error when the connection failed.
std::pair<boost::system::error_code, size_t> read_arrived(boost::asio::ip::tcp::socket& socket,
                                                          boost::asio::mutable_buffer into);

// Writes what fits the socket's send buffer at once, without waiting: the count written (0 when the buffer
// is full), or -1 when the connection is broken.
ssize_t write_now(boost::asio::ip::tcp::socket& socket, std::string_view bytes);

// Writes all bytes; false when the peer is gone.
boost::asio::awaitable<bool> write_all(boost::asio::ip::tcp::socket& socket, std::string_view bytes);

// Ends our side after a reply, then discards what the peer still sends (until it closes, `linger`
// passes or `max_discard_bytes` were read) before closing. Closing with unread input would reset the
// connection and could destroy the reply in the peer's receive buffer.
boost::asio::awaitable<void> close_after_reply(boost::asio::ip::tcp::socket& socket,
                                               std::chrono::milliseconds linger = std::chrono::milliseconds(1000),
                                               size_t max_discard_bytes = 1024 * 1024);

// The standard reason phrase of a status code ("OK", "Not Found", ...).
std::string_view status_reason(unsigned status);

}  // namespace quorvane
