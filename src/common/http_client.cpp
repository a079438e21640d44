/*
 * Runs each HTTP request as a Beast coroutine, with blocking wrappers for callers that are not
 * coroutines. The buffered path (exchange) and the streamed path (streaming_exchange) share
 * connect_and_send and the parser limits, and differ in how they read the reply. A blocking call
 * drives a private io_context on the caller's own thread until its coroutine has ended, while
 * async_http_request runs the exchange on the executor it is awaited on. RequestCancel lets
 * another thread reach into a streamed request: its mutex guards both the flag and the descriptor
 * to shut down.
 */
#include "common/http_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <strings.h>
#include <sys/socket.h>

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes each awaited operation hand back its error code as the first tuple element instead of
// throwing, so that failures can be told apart by stage.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string describe(std::string_view stage, const beast::error_code& error) {
  if (error == beast::error::timeout) return std::string(stage) + " timed out";
  return std::string(stage) + " failed: " + error.message();
}

template <typename Fields>
HttpHeaders copy_headers(const Fields& fields) {
  HttpHeaders headers;
  // A repeated field, such as two Set-Cookie lines, stays as separate entries in the order it
  // arrived.
  for (const auto& field : fields) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

// Status, reason and headers of a parsed reply; the body is the caller's.
template <typename Message>
HttpResponse response_head(const Message& message) {
  HttpResponse head;
  head.status = message.result_int();
  head.reason = std::string(message.reason());
  head.headers = copy_headers(message);
  return head;
}

// A reply parser with our limits on the head and the body.
template <typename Body>
void limit_parser(http::response_parser<Body>& parser, const HttpRequest& request) {
  // A head over 65536 bytes or a body over max_body_bytes fails the read. Without the second call
  // Beast's own default body limit for replies would apply.
  parser.header_limit(64 * 1024);
  parser.body_limit(request.max_body_bytes);
}

http::request<http::string_body> build_request(const HttpRequest& request) {
  http::request<http::string_body> message;
  const http::verb verb = http::string_to_verb(request.method);
  // Beast throws when given verb::unknown, so a method it has no constant for is passed on as
  // text.
  if (verb == http::verb::unknown) {
    message.method_string(request.method);
  } else {
    message.method(verb);
  }
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, request.host + ":" + std::to_string(request.port));
  // set replaces a field of the same name, so the order decides who wins: a caller's Host
  // overrides the one above, a caller's Connection is overridden below, and of a name given twice
  // the last value stays.
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.set(http::field::connection, "close");
  message.body() = request.body;
  // A POST or PUT with an empty body still states "Content-Length: 0"; a GET without a body gets
  // no length from here.
  if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put) {
    message.content_length(request.body.size());
  }
  return message;
}

using StreamFailure = HttpStreamFailure;
using Kind = HttpStreamFailure::Kind;

StreamFailure failure(Kind kind, std::string_view stage, const beast::error_code& error, bool reply_begun = false) {
  return StreamFailure{kind, reply_begun, describe(stage, error)};
}

// How a failed read of the reply is told: cancelled by the caller, timed out, ended by the server, or
// any other error.
StreamFailure read_failure(const beast::error_code& error, const RequestCancel* cancel, bool reply_begun) {
  // Asked first, because a cancel shuts the socket down and the read then ends as if the server
  // had closed the connection.
  if (cancel != nullptr && cancel->cancelled()) return StreamFailure{Kind::Cancelled, reply_begun, "cancelled"};
  if (error == beast::error::timeout) return failure(Kind::TimedOut, "read", error, reply_begun);
  // end_of_stream is a close before any byte of the reply, partial_message a close in the middle
  // of it.
  if (error == http::error::end_of_stream || error == http::error::partial_message || error == asio::error::eof ||
      error == asio::error::connection_reset) {
    return failure(Kind::Closed, "read", error, reply_begun);
  }
  return failure(Kind::Read, "read", error, reply_begun);
}

// Resolves, connects within the connect time-out and sends the request; the stream's deadline is then
// the whole exchange's. A cancel given watches the connection from the moment it exists.
asio::awaitable<std::expected<void, StreamFailure>> connect_and_send(beast::tcp_stream& stream, const HttpRequest& request,
                                                                    Clock::time_point deadline,
                                                                    RequestCancel* cancel = nullptr) {
  // The smaller limit wins: with 600 ms to connect and 3000 ms in total the connect gets 600 ms,
  // with a total of 200 ms only what is left of those 200.
  stream.expires_after(std::min<Clock::duration>(request.connect_timeout, deadline - Clock::now()));
  boost::system::error_code not_numeric;
  const auto address = asio::ip::make_address(request.host, not_numeric);
  if (!not_numeric) {
    // A literal address needs no resolver (whose thread hand-off costs a loopback relay dearly).
    auto [connect_error] = co_await stream.async_connect(tcp::endpoint(address, request.port), kAwait);
    if (connect_error) co_return std::unexpected(failure(Kind::Connect, "connect", connect_error));
  } else {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(request.host, std::to_string(request.port), kAwait);
    if (resolve_error) co_return std::unexpected(failure(Kind::Connect, "resolve", resolve_error));
    auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, kAwait);
    if (connect_error) co_return std::unexpected(failure(Kind::Connect, "connect", connect_error));
  }
  // watch tests the flag and stores the descriptor under one lock, so no cancel falls in between:
  // an earlier one makes it answer false, a later one finds the descriptor and shuts it down.
  if (cancel != nullptr && !cancel->watch(stream.socket().native_handle())) {
    co_return std::unexpected(StreamFailure{Kind::Cancelled, false, "cancelled"});
  }
  stream.socket().set_option(tcp::no_delay(true));
  // Replaces the connect limit, which would otherwise stay in force and cut off the send and the
  // read.
  stream.expires_at(deadline);
  // Has to be a named local: async_write refers to the message until the last byte is written.
  auto message = build_request(request);
  auto [write_error, written] = co_await http::async_write(stream, message, kAwait);
  if (write_error) {
    if (cancel != nullptr && cancel->cancelled()) co_return std::unexpected(StreamFailure{Kind::Cancelled, false, "cancelled"});
    co_return std::unexpected(failure(Kind::Send, "send", write_error));
  }
  co_return std::expected<void, StreamFailure>{};
}

// The deadline is fixed before connecting, so time spent on the connect is taken from the send and
// the read. The request is held by reference and must outlive the coroutine.
asio::awaitable<Result<HttpResponse>> exchange(const HttpRequest& request) {
  const auto deadline = Clock::now() + request.total_timeout;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (auto sent = co_await connect_and_send(stream, request, deadline); !sent) co_return fail(sent.error().text);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  limit_parser(parser, request);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kAwait);
  if (read_error) co_return fail(describe("read", read_error));
  HttpResponse response = response_head(parser.get());
  response.body = std::move(parser.get().body());
  beast::error_code ignored;
  // The reply is complete by now, so an error here, for instance because the server closed first,
  // changes nothing.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return response;
}

// Releases the cancel's hold on the connection before the connection closes (declared after it).
struct CancelWatchEnd {
  RequestCancel* cancel;
  ~CancelWatchEnd() {
    // After the close, the descriptor's number may be given to another file or socket of the
    // process, and a late cancel would shut that one down.
    if (cancel != nullptr) cancel->unwatch();
  }
};

// Returns the status for any reply that was read, a 404 included, and also when on_body stops it
// early. The request and the handlers are held by reference and must outlive the coroutine.
asio::awaitable<std::expected<unsigned, StreamFailure>> streaming_exchange(const HttpRequest& request,
                                                                          const HttpStreamHandlers& handlers) {
  const auto deadline = Clock::now() + request.total_timeout;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  const CancelWatchEnd watch_end{handlers.cancel};
  if (auto sent = co_await connect_and_send(stream, request, deadline, handlers.cancel); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  // Each wait for the reply's bytes gets the gap limit when there is one; otherwise the deadline holds.
  const auto arm_read = [&] {
    // Counts from now and replaces the earlier expiry: with a gap of 30 s, a reply sending
    // something every 10 s can run on past total_timeout.
    if (request.read_gap_timeout) stream.expires_after(*request.read_gap_timeout);
  };

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  limit_parser(parser, request);
  arm_read();
  auto [head_error, head_read] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (head_error) co_return std::unexpected(read_failure(head_error, handlers.cancel, false));
  const HttpResponse head = response_head(parser.get());
  if (handlers.on_head) handlers.on_head(head);

  char piece[16 * 1024];
  while (!parser.is_done()) {
    // The parser moves data forward and lowers size as it writes, so both are set anew for each
    // round.
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    arm_read();
    // read_some returns after each arrival, so pieces reach the caller as they come.
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, kAwait);
    // need_buffer only says that the piece is full while more body is waiting; the next round
    // offers fresh room.
    if (error && error != http::error::need_buffer) co_return std::unexpected(read_failure(error, handlers.cancel, true));
    // size now holds the unused room: if 1000 bytes were decoded, 15384 of 16384 are left and
    // produced is 1000. It can be 0 when only chunk framing arrived, and on_body is then not
    // called.
    const size_t produced = sizeof piece - parser.get().body().size;
    if (produced > 0 && handlers.on_body && !handlers.on_body(std::string_view(piece, produced))) break;
  }
  co_return head.status;
}

// The text of an exception that ended a request.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("request failed: ") + e.what();
  } catch (...) {
    return "request failed";
  }
}

// Blocks the calling thread. The completion handler runs inside io.run(), which returns once the
// coroutine has finished and no work is left, so capturing the local outcome by reference holds.
// The initial failure stands only if that handler never ran.
template <typename T>
Result<T> run_to_completion(asio::awaitable<Result<T>> task) {
  asio::io_context io;
  Result<T> outcome = fail("request did not run");
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, Result<T> value) {
    outcome = error ? Result<T>(fail(exception_text(error))) : std::move(value);
  });
  io.run();
  return outcome;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first, since strncasecmp over key.size() bytes alone would let a
    // key match a longer name that starts with it. Of a repeated header the first value is
    // returned.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) return value;
  }
  return std::nullopt;
}

Result<HttpResponse> http_request(const HttpRequest& request) { return run_to_completion(exchange(request)); }

// Takes the request by value: the copy lives in this coroutine's frame for as long as exchange
// refers to it, even if the caller's object is gone.
asio::awaitable<Result<HttpResponse>> async_http_request(HttpRequest request) {
  co_return co_await exchange(request);
}

// Has its own run loop because the failure carries a kind as well as a text. The handlers are
// called on the calling thread, and an exception thrown by one of them ends the request as
// Kind::Read.
std::expected<unsigned, HttpStreamFailure> http_stream_reply(const HttpRequest& request,
                                                             const HttpStreamHandlers& handlers) {
  asio::io_context io;
  std::expected<unsigned, StreamFailure> outcome = std::unexpected(StreamFailure{Kind::Read, false, "request did not run"});
  asio::co_spawn(io, streaming_exchange(request, handlers),
                 [&](std::exception_ptr error, std::expected<unsigned, StreamFailure> value) {
                   if (error) {
                     outcome = std::unexpected(StreamFailure{Kind::Read, false, exception_text(error)});
                   } else {
                     outcome = std::move(value);
                   }
                 });
  io.run();
  return outcome;
}

Result<unsigned> http_request_streaming(const HttpRequest& request, const HttpStreamHandlers& handlers) {
  auto outcome = http_stream_reply(request, handlers);
  if (!outcome) return fail(std::move(outcome.error().text));
  return *outcome;
}

// The flag is never reset, so a used object also cancels any later request it is given to. With no
// connection watched (-1) only the flag is set, and watch reports it later.
void RequestCancel::cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Shut down, not closed: the descriptor stays the client's until it lets go of it.
  if (socket_fd_ >= 0) ::shutdown(socket_fd_, SHUT_RDWR);
}

bool RequestCancel::cancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool RequestCancel::watch(int socket_fd) {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  socket_fd_ = socket_fd;
  return true;
}

// Waits for a cancel that holds the lock, so its shutdown is over before the client closes the
// descriptor.
void RequestCancel::unwatch() {
  const std::lock_guard lock(mutex_);
  socket_fd_ = -1;
}

bool tcp_port_answers(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  // Kept as a named local because the coroutine reaches host, port and timeout through the lambda
  // object, which must outlive it.
  auto attempt = [&]() -> asio::awaitable<Result<bool>> {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
    if (resolve_error) co_return false;
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(timeout);
    auto [error, endpoint] = co_await stream.async_connect(endpoints, kAwait);
    co_return !error;
  };
  auto answered = run_to_completion(attempt());
  // The first test covers an attempt that ended in an exception, the second a lookup or connect
  // that failed; both count as no answer.
  return answered && *answered;
}

}  // namespace quorvane
