#include "api_server/upstream_relay.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>

#include "common/http_client.h"
#include "common/http_server.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr auto kConnectTimeout = 600ms;
constexpr auto kReadTimeout = 45s;
constexpr std::string_view kStreamCorsLines =
    "\r\nAccess-Control-Allow-Origin: http://localhost:1420\r\nAccess-Control-Allow-Headers: Content-Type, "
    "Authorization";
// A status line longer than this is not waited for: the bytes pass on unchanged.
constexpr size_t kStatusLineWait = 8192;

std::string relayed_request(std::string_view path, uint16_t port, std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      path, port, body.size(), body);
}

}  // namespace

asio::awaitable<void> write_http_response(tcp::socket& client, std::string_view status, std::string_view body) {
  const std::string reply = fmt::format(
      "HTTP/1.1 {}\r\nAccess-Control-Allow-Origin: http://localhost:1420\r\nAccess-Control-Allow-Methods: GET, "
      "POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type, Authorization\r\nContent-Type: "
      "application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
  co_await write_all(client, reply);
}

asio::awaitable<std::optional<UpstreamReply>> forward_openai_post(uint16_t port, std::string path, std::string body) {
  HttpRequest request;
  request.port = port;
  request.method = "POST";
  request.target = std::move(path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = kConnectTimeout + kReadTimeout;
  auto reply = co_await async_http_request(std::move(request));
  if (!reply) co_return std::nullopt;
  std::string status = reply->reason.empty() ? std::to_string(reply->status)
                                             : fmt::format("{} {}", reply->status, reply->reason);
  co_return UpstreamReply{std::move(status), std::move(reply->body)};
}

asio::awaitable<bool> stream_proxy_post(tcp::socket& client, uint16_t port, std::string_view path,
                                        std::string_view body) {
  beast::tcp_stream upstream(co_await asio::this_coro::executor);
  upstream.expires_after(kConnectTimeout);
  auto [connect_error] =
      co_await upstream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kAwait);
  if (connect_error) co_return false;
  boost::system::error_code ignored;
  upstream.socket().set_option(tcp::no_delay(true), ignored);
  upstream.expires_after(kReadTimeout);
  const std::string request = relayed_request(path, port, body);
  auto [send_error, sent] = co_await asio::async_write(upstream, asio::buffer(request), kAwait);
  if (send_error) co_return false;

  // Until the status line is complete its bytes are held, so the CORS lines land right after it however
  // the engine's writes were split; every later byte passes on as it arrives.
  std::string held;
  bool head_passed = false;
  std::array<char, 4096> buffer{};
  for (;;) {
    upstream.expires_after(kReadTimeout);
    auto [read_error, got] = co_await upstream.async_read_some(asio::buffer(buffer), kAwait);
    std::string_view piece(buffer.data(), got);
    if (!head_passed && got > 0) {
      held.append(piece);
      const size_t line_end = held.find("\r\n");
      if (line_end == std::string::npos && held.size() < kStatusLineWait && !read_error) continue;
      if (line_end != std::string::npos) held.insert(line_end, kStreamCorsLines);
      head_passed = true;
      piece = held;
    }
    if (!piece.empty() && !co_await write_all(client, piece)) break;
    if (read_error) break;
  }
  if (!head_passed && !held.empty()) co_await write_all(client, held);
  co_return true;
}

}  // namespace quorvane::api_server
