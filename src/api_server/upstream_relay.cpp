#include "api_server/upstream_relay.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <tuple>

#include "api_server/brief_poll.h"
#include "api_server/engine_connections.h"
#include "common/http_server.h"
#include "inference/engine_exchange.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr auto kConnectTimeout = 600ms;
constexpr std::string_view kStreamCorsLines =
    "\r\nAccess-Control-Allow-Origin: http://localhost:1420\r\nAccess-Control-Allow-Headers: Content-Type, "
    "Authorization";
// A head longer than this is not waited for: its bytes pass on with our lines after the status line.
constexpr size_t kHeadWait = 64 * 1024;
constexpr size_t kMaxWholeReply = 256 * 1024 * 1024;

// The request as the engine gets it. The connection stays open for the next request (the relays
// read each reply by its framing), so it says nothing about closing.
std::string relayed_request(std::string_view path, uint16_t port, std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      path, port, body.size(), body);
}

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && ::strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// Header lines of the engine that the client must not see: its CORS lines (llama-server sends an
// empty origin, and two origins fail a browser's check) and the fields of our kept-alive link to it.
bool is_dropped_line(std::string_view line, bool head_complete) {
  if (starts_with_ignoring_case(line, "access-control-")) return true;
  return head_complete && (starts_with_ignoring_case(line, "connection:") || starts_with_ignoring_case(line, "keep-alive:"));
}

// The engine's reply start with our two CORS lines after its status line, its own CORS and link lines
// gone and, once the head is whole, "Connection: close" at its end: the client's connection closes
// after this reply. Without a complete status line the bytes are left as they are.
std::string with_our_head_lines(std::string_view start) {
  const size_t status_end = start.find("\r\n");
  if (status_end == std::string_view::npos) return std::string(start);
  const size_t head_end = start.find("\r\n\r\n");
  const bool head_complete = head_end != std::string_view::npos;
  const size_t lines_end = head_complete ? head_end : start.size();
  std::string result(start.substr(0, status_end));
  result += kStreamCorsLines;
  size_t at = status_end;
  while (at < lines_end) {
    const size_t next = std::min(start.find("\r\n", at + 2), lines_end);
    const std::string_view line = start.substr(at + 2, next - at - 2);
    if (!is_dropped_line(line, head_complete)) result += start.substr(at, next - at);
    at = next;
  }
  if (head_complete) result += "\r\nConnection: close";
  result += start.substr(lines_end);
  return result;
}

// A body that is only walked through: the streamed relay passes the bytes on itself.
struct PassedBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& error) { error = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& error) {
      error = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& error) { error = {}; }
  };
};

// Follows a streamed reply through its framing (length or chunks) while its bytes pass on unchanged,
// to tell where it ends without waiting for the engine to close the connection.
class ReplyFraming {
 public:
  ReplyFraming() {
    parser_.header_limit(static_cast<std::uint32_t>(kHeadWait));
    parser_.body_limit(boost::none);
    parser_.eager(true);
  }

  // Takes the next bytes read; answers how many of them belong to the reply. Bytes that cannot be
  // followed (a malformed reply) all belong to it, up to the engine's close.
  size_t take(std::string_view bytes) {
    if (lost_) return bytes.size();
    if (parser_.is_done()) return 0;
    pending_.append(bytes);
    while (!pending_.empty() && !parser_.is_done()) {
      beast::error_code error;
      const size_t used = parser_.put(asio::buffer(pending_), error);
      pending_.erase(0, used);
      if (error == http::error::need_more) break;
      if (error) {
        lost_ = true;
        return bytes.size();
      }
    }
    if (!parser_.is_done()) return bytes.size();
    return bytes.size() - std::min(pending_.size(), bytes.size());
  }

  bool done() const { return !lost_ && parser_.is_done(); }

 private:
  http::response_parser<PassedBody> parser_;
  std::string pending_;  // bytes the parser has not taken yet (an incomplete head or chunk line)
  bool lost_ = false;
};

// Parses what the engine has sent so far, without waiting. need_more until the reply is complete; an
// end or an error of the connection is left for the waiting read to report.
beast::error_code parse_arrived(tcp::socket& socket, beast::flat_buffer& buffer,
                                http::response_parser<http::string_body>& parser) {
  for (;;) {
    while (buffer.size() > 0 && !parser.is_done()) {
      beast::error_code error;
      const size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (error == http::error::need_more || (!error && used == 0)) break;
      if (error) return error;
    }
    if (parser.is_done()) return {};
    const auto [read_error, got] = read_arrived(socket, buffer.prepare(16 * 1024));
    if (read_error) return http::error::need_more;
    buffer.commit(got);
  }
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

asio::awaitable<std::expected<UpstreamReply, RelayFailure>> relay_openai_post(uint16_t port, std::string path,
                                                                             std::string body) {
  const auto deadline = Clock::now() + kConnectTimeout + inference::engine_read_limit();
  const std::string request = relayed_request(path, port, body);
  auto socket = co_await send_to_engine(port, request, kConnectTimeout, deadline);
  if (!socket) co_return std::unexpected(RelayFailure::Unreachable);
  poll_readable_briefly(socket->native_handle());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(kMaxWholeReply);
  // A reply that is already here is taken without a trip through the loop; the rest is waited for.
  auto error = parse_arrived(*socket, buffer, parser);
  beast::tcp_stream stream(std::move(*socket));
  if (error == http::error::need_more) {
    stream.expires_at(deadline);
    std::tie(error, std::ignore) = co_await http::async_read(stream, buffer, parser, kAwait);
  }
  if (error) co_return std::unexpected(RelayFailure::NoReply);
  auto& message = parser.get();
  std::string status = message.reason().empty() ? std::to_string(message.result_int())
                                                : fmt::format("{} {}", message.result_int(), message.reason());
  UpstreamReply reply{std::move(status), std::move(message.body())};
  if (parser.keep_alive() && buffer.size() == 0) keep_engine_connection(port, stream.release_socket());
  co_return reply;
}

asio::awaitable<std::optional<UpstreamReply>> forward_openai_post(uint16_t port, std::string path, std::string body) {
  auto reply = co_await relay_openai_post(port, std::move(path), std::move(body));
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

asio::awaitable<bool> stream_proxy_post(tcp::socket& client, uint16_t port, std::string_view path,
                                        std::string_view body) {
  const std::string request = relayed_request(path, port, body);
  const auto read_limit = inference::engine_read_limit();
  auto socket = co_await send_to_engine(port, request, kConnectTimeout, Clock::now() + kConnectTimeout + read_limit);
  if (!socket) co_return false;
  poll_readable_briefly(socket->native_handle());
  beast::tcp_stream upstream(std::move(*socket));

  // The engine's head is held until complete, so our lines land right after its status line however
  // its writes were split. Every later byte passes on as it arrives, up to the end of the reply.
  ReplyFraming framing;
  std::string held;
  bool head_passed = false;
  std::array<char, 4096> buffer{};
  bool may_have_arrived = true;  // right after the brief poll, or after a read that filled the buffer
  for (;;) {
    beast::error_code read_error;
    size_t got = 0;
    // An end or error of the connection is left for the waiting read to report.
    if (const auto [now_error, now] = may_have_arrived ? read_arrived(upstream.socket(), asio::buffer(buffer))
                                                       : std::pair{beast::error_code(asio::error::would_block), size_t{0}};
        !now_error) {
      got = now;
    } else {
      upstream.expires_after(read_limit);
      std::tie(read_error, got) = co_await upstream.async_read_some(asio::buffer(buffer), kAwait);
    }
    may_have_arrived = got == buffer.size();
    std::string_view piece(buffer.data(), got);
    piece = piece.substr(0, framing.take(piece));
    if (!head_passed && !piece.empty()) {
      held.append(piece);
      if (held.find("\r\n\r\n") == std::string::npos && held.size() < kHeadWait && !read_error && !framing.done()) {
        continue;
      }
      held = with_our_head_lines(held);
      head_passed = true;
      piece = held;
    }
    if (!piece.empty() && !co_await write_all(client, piece)) break;
    if (framing.done() || read_error) break;
  }
  if (!head_passed && !held.empty()) co_await write_all(client, with_our_head_lines(held));
  // The connection is not kept for another request, whatever the reply's head said: llama-server ends it
  // after every streamed reply, and a request sent before that close arrives here would be lost (the
  // engine may have read it, so it cannot be sent again). A spare takes its place for the next stream,
  // opened once this connection's task is done, so the client sees its reply end first.
  asio::post(co_await asio::this_coro::executor, [port] { open_spare_engine_connection(port); });
  co_return true;
}

}  // namespace quorvane::api_server
