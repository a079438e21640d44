#include "common/http_server.h"

#include <strings.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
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

struct ServerLoop::Listener : std::enable_shared_from_this<ServerLoop::Listener> {
  explicit Listener(asio::io_context& io) : acceptor(io), retry_timer(io) {}

  void accept_next() {
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
      if (!error) {
        self->handler(std::move(socket));
        self->accept_next();
        return;
      }
      if (error == asio::error::operation_aborted) return;  // closed on purpose by stop or a restart
      if (self->acceptor.is_open() && transient_accept_error(error)) {
        // Out of descriptors and the like: back off briefly instead of giving up the service.
        self->retry_timer.expires_after(std::chrono::milliseconds(50));
        self->retry_timer.async_wait([self](boost::system::error_code) { self->accept_next(); });
        return;
      }
      if (self->on_death) self->on_death(error);
    });
  }

  void close() {
    // The acceptor belongs to the runtime's threads; close it there.
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      self->retry_timer.cancel();
    });
  }

  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  ConnectionHandler handler;
  std::function<void(const boost::system::error_code&)> on_death;
};

Result<ServerLoop::StartOutcome> ServerLoop::start(const std::string& bind_address, uint16_t port,
                                                   ConnectionHandler handler, AcceptFailureHandler on_accept_failure,
                                                   boost::asio::io_context* accept_context) {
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
  auto listener = std::make_shared<Listener>(accept_context ? *accept_context : Runtime::instance().io());
  const tcp::endpoint endpoint(address, port);
  listener->acceptor.open(endpoint.protocol(), error);
  if (!error) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) listener->acceptor.bind(endpoint, error);
  if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(os_error_text(error.value()));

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
  asio::post(listener->acceptor.get_executor(), [listener] { listener->accept_next(); });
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

asio::awaitable<std::expected<IncomingRequest, RequestError>> read_http_request(tcp::socket& socket,
                                                                                 RequestLimits limits) {
  // One deadline for the whole request: when it fires, pending reads are cancelled.
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(limits.deadline);
  deadline.async_wait([timed_out, &socket](boost::system::error_code error) {
    if (error) return;
    *timed_out = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
  auto classify = [&](const boost::system::error_code& error) {
    if (*timed_out) return RequestError::TimedOut;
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
  parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  parser.body_limit(limits.max_body_bytes);
  auto [head_error, head_bytes] = co_await http::async_read_header(socket, buffer, parser, kAwait);
  if (head_error) {
    deadline.cancel();
    co_return std::unexpected(classify(head_error));
  }
  const auto expect = parser.get()[http::field::expect];
  if (::strncasecmp(expect.data(), "100-continue", std::min<size_t>(expect.size(), 12)) == 0 && expect.size() == 12 &&
      !parser.is_done()) {
    const bool sent = co_await write_all(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    if (!sent) {
      deadline.cancel();
      co_return std::unexpected(RequestError::Closed);
    }
  }
  auto [body_error, body_bytes] = co_await http::async_read(socket, buffer, parser, kAwait);
  deadline.cancel();
  if (body_error) co_return std::unexpected(classify(body_error));

  auto& message = parser.get();
  IncomingRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  co_return request;
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kAwait);
  co_return !error;
}

std::string_view status_reason(unsigned status) {
  return http::obsolete_reason(static_cast<http::status>(status));
}

}  // namespace quorvane
