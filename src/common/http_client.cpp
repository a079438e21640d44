#include "common/http_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <strings.h>

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string describe(std::string_view stage, const beast::error_code& error) {
  if (error == beast::error::timeout) return std::string(stage) + " timed out";
  return std::string(stage) + " failed: " + error.message();
}

template <typename Fields>
HttpHeaders copy_headers(const Fields& fields) {
  HttpHeaders headers;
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
  parser.header_limit(64 * 1024);
  parser.body_limit(request.max_body_bytes);
}

http::request<http::string_body> build_request(const HttpRequest& request) {
  http::request<http::string_body> message;
  const http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) {
    message.method_string(request.method);
  } else {
    message.method(verb);
  }
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, request.host + ":" + std::to_string(request.port));
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.set(http::field::connection, "close");
  message.body() = request.body;
  if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put) {
    message.content_length(request.body.size());
  }
  return message;
}

// Resolves, connects within the connect time-out and sends the request; the stream's deadline is then
// the whole exchange's.
asio::awaitable<Result<void>> connect_and_send(beast::tcp_stream& stream, const HttpRequest& request,
                                               Clock::time_point deadline) {
  stream.expires_after(std::min<Clock::duration>(request.connect_timeout, deadline - Clock::now()));
  boost::system::error_code not_numeric;
  const auto address = asio::ip::make_address(request.host, not_numeric);
  if (!not_numeric) {
    // A literal address needs no resolver (whose thread hand-off costs a loopback relay dearly).
    auto [connect_error] = co_await stream.async_connect(tcp::endpoint(address, request.port), kAwait);
    if (connect_error) co_return fail(describe("connect", connect_error));
  } else {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(request.host, std::to_string(request.port), kAwait);
    if (resolve_error) co_return fail(describe("resolve", resolve_error));
    auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, kAwait);
    if (connect_error) co_return fail(describe("connect", connect_error));
  }
  stream.socket().set_option(tcp::no_delay(true));
  stream.expires_at(deadline);
  auto message = build_request(request);
  auto [write_error, written] = co_await http::async_write(stream, message, kAwait);
  if (write_error) co_return fail(describe("send", write_error));
  co_return Result<void>{};
}

asio::awaitable<Result<HttpResponse>> exchange(const HttpRequest& request) {
  const auto deadline = Clock::now() + request.total_timeout;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (auto sent = co_await connect_and_send(stream, request, deadline); !sent) co_return fail(sent.error());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  limit_parser(parser, request);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kAwait);
  if (read_error) co_return fail(describe("read", read_error));
  HttpResponse response = response_head(parser.get());
  response.body = std::move(parser.get().body());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return response;
}

asio::awaitable<Result<unsigned>> streaming_exchange(const HttpRequest& request, const HttpStreamHandlers& handlers) {
  const auto deadline = Clock::now() + request.total_timeout;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (auto sent = co_await connect_and_send(stream, request, deadline); !sent) co_return fail(sent.error());

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  limit_parser(parser, request);
  auto [head_error, head_read] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (head_error) co_return fail(describe("read", head_error));
  const HttpResponse head = response_head(parser.get());
  if (handlers.on_head) handlers.on_head(head);

  char piece[16 * 1024];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    // read_some returns after each arrival, so pieces reach the caller as they come.
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, kAwait);
    if (error && error != http::error::need_buffer) co_return fail(describe("read", error));
    const size_t produced = sizeof piece - parser.get().body().size;
    if (produced > 0 && handlers.on_body && !handlers.on_body(std::string_view(piece, produced))) break;
  }
  co_return head.status;
}

template <typename T>
Result<T> run_to_completion(asio::awaitable<Result<T>> task) {
  asio::io_context io;
  Result<T> outcome = fail("request did not run");
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, Result<T> value) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        outcome = fail(std::string("request failed: ") + e.what());
      }
      return;
    }
    outcome = std::move(value);
  });
  io.run();
  return outcome;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) return value;
  }
  return std::nullopt;
}

Result<HttpResponse> http_request(const HttpRequest& request) { return run_to_completion(exchange(request)); }

asio::awaitable<Result<HttpResponse>> async_http_request(HttpRequest request) {
  co_return co_await exchange(request);
}

Result<unsigned> http_request_streaming(const HttpRequest& request, const HttpStreamHandlers& handlers) {
  return run_to_completion(streaming_exchange(request, handlers));
}

bool tcp_port_answers(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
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
  return answered && *answered;
}

}  // namespace quorvane
