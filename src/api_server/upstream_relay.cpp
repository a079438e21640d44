#include "api_server/upstream_relay.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>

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
// A head longer than this is not waited for: its bytes pass on with our lines after the status line.
constexpr size_t kHeadWait = 64 * 1024;

std::string relayed_request(std::string_view path, uint16_t port, std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      path, port, body.size(), body);
}

bool is_cors_line(std::string_view line) {
  constexpr std::string_view prefix = "access-control-";
  return line.size() >= prefix.size() && ::strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// The engine's reply start with our two CORS lines after its status line and its own CORS lines gone.
// Without a complete status line the bytes are left as they are.
std::string with_our_cors_lines(std::string_view start) {
  const size_t status_end = start.find("\r\n");
  if (status_end == std::string_view::npos) return std::string(start);
  const size_t head_end = start.find("\r\n\r\n");
  const size_t lines_end = head_end == std::string_view::npos ? start.size() : head_end;
  std::string result(start.substr(0, status_end));
  result += kStreamCorsLines;
  size_t at = status_end;
  while (at < lines_end) {
    const size_t next = std::min(start.find("\r\n", at + 2), lines_end);
    const std::string_view line = start.substr(at + 2, next - at - 2);
    if (!is_cors_line(line)) result += start.substr(at, next - at);
    at = next;
  }
  result += start.substr(lines_end);
  return result;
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

  // The engine's head is held until complete, so our CORS lines land right after its status line however
  // its writes were split, and its own CORS lines (llama-server sends an empty origin) are dropped: two
  // origins in one reply fail a browser's check. Every later byte passes on as it arrives.
  std::string held;
  bool head_passed = false;
  std::array<char, 4096> buffer{};
  for (;;) {
    upstream.expires_after(kReadTimeout);
    auto [read_error, got] = co_await upstream.async_read_some(asio::buffer(buffer), kAwait);
    std::string_view piece(buffer.data(), got);
    if (!head_passed && got > 0) {
      held.append(piece);
      if (held.find("\r\n\r\n") == std::string::npos && held.size() < kHeadWait && !read_error) continue;
      held = with_our_cors_lines(held);
      head_passed = true;
      piece = held;
    }
    if (!piece.empty() && !co_await write_all(client, piece)) break;
    if (read_error) break;
  }
  if (!head_passed && !held.empty()) co_await write_all(client, with_our_cors_lines(held));
  co_return true;
}

}  // namespace quorvane::api_server
