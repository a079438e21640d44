#include "common/http_server.h"

#include <strings.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <thread>

#include "common/os_error.h"
#include "common/output.h"
#include "common/runtime.h"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool transient_accept_error(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == asio::error::connection_aborted ||
         error.value() == ENFILE || error.value() == EPROTO || error.value() == EPERM;
}

}  // namespace

// One bound listener. Its acceptor and retry timer live on one serial executor (a strand of the
// runtime, or a connection loop), so an accept completing on one thread never races a close issued
// from another.
struct ServerLoop::Listener : std::enable_shared_from_this<ServerLoop::Listener> {
  Listener(asio::io_context& io, Placement where)
      : io_executor(io.get_executor()),
        placement(where),
        serial(where == Placement::ConnectionLoops ? Runtime::instance().connection_executor()
                                                   : asio::any_io_executor(asio::make_strand(io))),
        acceptor(serial),
        retry_timer(serial) {}

  void accept_next() {
    // Accepted sockets never run on this listener's strand.
    const auto socket_executor =
        placement == Placement::ConnectionLoops ? Runtime::instance().connection_executor() : io_executor;
    acceptor.async_accept(socket_executor, [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
      if (!error) {
        self->handler(std::move(socket));  // accepted before a stop: still served
        if (!self->closing.load()) self->accept_next();
        return;
      }
      if (self->closing.load() || error == asio::error::operation_aborted) return;  // closed on purpose
      if (transient_accept_error(error)) {
        // Out of descriptors and the like: back off briefly instead of giving up the service.
        self->retry_timer.expires_after(std::chrono::milliseconds(50));
        self->retry_timer.async_wait([self](boost::system::error_code) {
          if (!self->closing.load()) self->accept_next();
        });
        return;
      }
      if (self->on_death) self->on_death(error);
    });
  }

  // Stops accepting at once, from any thread: shutting the listening socket down makes the system
  // refuse new connections immediately; the acceptor itself is closed on its strand.
  void close() {
    closing.store(true);
    ::shutdown(listening_fd, SHUT_RDWR);
    asio::post(serial, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      self->retry_timer.cancel();
    });
  }

  asio::any_io_executor io_executor;
  Placement placement;
  asio::any_io_executor serial;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  int listening_fd = -1;  // set once before accepting starts
  std::atomic<bool> closing{false};
  ConnectionHandler handler;
  std::function<void(const boost::system::error_code&)> on_death;
};

Result<ServerLoop::StartOutcome> ServerLoop::start(const std::string& bind_address, uint16_t port,
                                                   ConnectionHandler handler, Placement placement,
                                                   AcceptFailureHandler on_accept_failure) {
  std::lock_guard lock(mutex_);
  if (listener_ && running_.load() && port_.load() == port) return StartOutcome::AlreadyRunning;
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  running_.store(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));

  boost::system::error_code error;
  const auto address = asio::ip::make_address(bind_address, error);
  if (error) return fail(os_error_text(EINVAL));
  auto listener = std::make_shared<Listener>(Runtime::instance().io(), placement);
  const tcp::endpoint endpoint(address, port);
  listener->acceptor.open(endpoint.protocol(), error);
  if (!error) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) listener->acceptor.bind(endpoint, error);
  if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(os_error_text(error.value()));

  listener->listening_fd = listener->acceptor.native_handle();
  const auto bound = listener->acceptor.local_endpoint(error);
  port_.store(error ? port : bound.port());
  running_.store(true);
  listener->handler = std::move(handler);
  std::weak_ptr<Listener> weak = listener;
  listener->on_death = [this, weak, on_accept_failure = std::move(on_accept_failure)](
                           const boost::system::error_code& accept_error) {
    // Only the current listener's death clears the flag; a replaced one just goes away.
    {
      std::lock_guard death_lock(mutex_);
      if (listener_ && listener_ == weak.lock()) running_.store(false);
    }
    if (on_accept_failure) on_accept_failure(os_error_text(accept_error.value()));
  };
  listener_ = listener;
  asio::post(listener->serial, [listener] { listener->accept_next(); });
  return StartOutcome::Started;
}

void ServerLoop::stop() {
  std::lock_guard lock(mutex_);
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  running_.store(false);
}

ServerLoop::~ServerLoop() { stop(); }

std::optional<std::string> IncomingRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) return value;
  }
  return std::nullopt;
}

namespace {

IncomingRequest head_of(const http::request_parser<http::string_body>& parser) {
  const auto& message = parser.get();
  IncomingRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return request;
}

// Cancels a socket's pending operations when a deadline passes. The timer's handler can still run
// after the guarded work has finished and the socket is gone (it may already be queued, on another
// runtime thread), so the destructor disarms it under the same lock.
class SocketDeadline {
 public:
  SocketDeadline(tcp::socket& socket, std::chrono::milliseconds after)
      : state_(std::make_shared<State>()), timer_(socket.get_executor()) {
    state_->socket = &socket;
    timer_.expires_after(after);
    timer_.async_wait([state = state_](boost::system::error_code error) {
      std::lock_guard lock(state->mutex);
      if (error || state->socket == nullptr) return;
      state->fired = true;
      boost::system::error_code ignored;
      state->socket->cancel(ignored);
    });
  }
  ~SocketDeadline() {
    std::lock_guard lock(state_->mutex);
    state_->socket = nullptr;
    timer_.cancel();
  }
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  bool fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
  }

 private:
  struct State {
    std::mutex mutex;
    tcp::socket* socket = nullptr;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

}  // namespace

// g++ 12 inlines Asio's coroutine-frame allocation here but not its release, and then reports the
// pair as mismatched (a false positive: both go through Asio's own frame allocator).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<IncomingRequest, RequestError>> read_http_request(
    tcp::socket& socket, RequestLimits limits, std::optional<IncomingRequest>* head_without_body) {
  // One deadline for the whole request: when it fires, pending reads are cancelled.
  const SocketDeadline deadline(socket, limits.deadline);
  auto classify = [&](const boost::system::error_code& error) {
    if (deadline.fired()) return RequestError::TimedOut;
    if (error == http::error::header_limit || error == http::error::buffer_overflow) return RequestError::HeadTooLarge;
    if (error == http::error::body_limit) return RequestError::BodyTooLarge;
    if (error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::connection_reset || error == http::error::partial_message) {
      return RequestError::Closed;
    }
    return RequestError::Malformed;
  };

  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  const size_t head_limit = std::min(limits.max_head_bytes, limits.max_request_bytes);
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(head_limit, UINT32_MAX)));
  parser.body_limit(limits.max_body_bytes);
  auto [head_error, head_bytes] = co_await http::async_read_header(socket, buffer, parser, kAwait);
  // A Content-Length over the body limit fails the head read, yet the head itself is complete.
  if (head_error == http::error::body_limit && head_without_body != nullptr) *head_without_body = head_of(parser);
  if (head_error) co_return std::unexpected(classify(head_error));
  const size_t body_room = limits.max_request_bytes - std::min(head_bytes, limits.max_request_bytes);
  if (const auto length = parser.content_length(); length && *length > body_room) {
    if (head_without_body != nullptr) *head_without_body = head_of(parser);
    co_return std::unexpected(RequestError::BodyTooLarge);
  }
  parser.body_limit(std::min(limits.max_body_bytes, body_room));
  const auto expect = parser.get()[http::field::expect];
  if (::strncasecmp(expect.data(), "100-continue", std::min<size_t>(expect.size(), 12)) == 0 && expect.size() == 12 &&
      !parser.is_done()) {
    const bool sent = co_await write_all(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    if (!sent) co_return std::unexpected(RequestError::Closed);
  }
  auto [body_error, body_bytes] = co_await http::async_read(socket, buffer, parser, kAwait);
  if (body_error) {
    if (head_without_body != nullptr) *head_without_body = head_of(parser);
    co_return std::unexpected(classify(body_error));
  }

  IncomingRequest request = head_of(parser);
  request.body = std::move(parser.get().body());
  co_return request;
}
#pragma GCC diagnostic pop

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kAwait);
  co_return !error;
}

asio::awaitable<void> close_after_reply(tcp::socket& socket, std::chrono::milliseconds linger,
                                        size_t max_discard_bytes) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  {
    const SocketDeadline deadline(socket, linger);
    std::array<char, 4096> scratch;
    size_t discarded = 0;
    while (discarded < max_discard_bytes) {
      auto [error, read] = co_await socket.async_read_some(asio::buffer(scratch), kAwait);
      if (error) break;
      discarded += read;
    }
  }
  socket.close(ignored);
}

std::string_view status_reason(unsigned status) {
  return http::obsolete_reason(static_cast<http::status>(status));
}

}  // namespace quorvane
