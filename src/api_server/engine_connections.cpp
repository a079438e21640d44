#include "api_server/engine_connections.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "common/http_server.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Below the engines' own idle time-out (llama-server's HTTP library closes after 5 s), so that a
// connection is reused well before the engine gives it up.
constexpr auto kIdleLimit = std::chrono::seconds(2);
// Idle connections kept per engine on one thread; the oldest beyond this are closed.
constexpr size_t kIdlePerEngine = 16;

struct IdleConnection {
  tcp::socket socket;
  Clock::time_point since;
};

// The calling thread's idle connections by engine port, most recently used last. The relays run on
// the runtime's long-lived loops, whose sockets may outlive any one connection of the gateway.
std::unordered_map<uint16_t, std::vector<IdleConnection>>& idle_connections() {
  thread_local std::unordered_map<uint16_t, std::vector<IdleConnection>> idle;
  return idle;
}

// True while the engine has neither closed the connection nor sent anything unasked.
bool still_open(tcp::socket& socket) {
  char byte = 0;
  const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::optional<tcp::socket> take_idle(uint16_t port, const asio::any_io_executor& executor) {
  const auto found = idle_connections().find(port);
  if (found == idle_connections().end()) return std::nullopt;
  auto& list = found->second;
  const auto now = Clock::now();
  while (!list.empty()) {
    IdleConnection entry = std::move(list.back());
    list.pop_back();
    if (now - entry.since < kIdleLimit && entry.socket.get_executor() == executor && still_open(entry.socket)) {
      return std::move(entry.socket);
    }
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<tcp::socket>> send_to_engine(uint16_t port, std::string_view request,
                                                           std::chrono::milliseconds connect_timeout,
                                                           Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  if (auto idle = take_idle(port, executor)) {
    // A request to a loopback engine nearly always fits the send buffer and leaves at once.
    const ssize_t first = write_now(*idle, request);
    if (first == static_cast<ssize_t>(request.size())) co_return std::move(idle);
    if (first >= 0) {
      beast::tcp_stream stream(std::move(*idle));
      stream.expires_at(deadline);
      auto [error, sent] = co_await asio::async_write(stream, asio::buffer(request.substr(static_cast<size_t>(first))), kAwait);
      if (!error) co_return stream.release_socket();
      // Part of the request may have reached the engine: sending it again could run it twice.
      if (first > 0 || sent > 0) co_return std::nullopt;
    }
    // Closed by the engine before any byte left: the request goes on a new connection instead.
  }
  beast::tcp_stream stream(executor);
  stream.expires_after(std::min<Clock::duration>(connect_timeout, deadline - Clock::now()));
  auto [connect_error] =
      co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kAwait);
  if (connect_error) co_return std::nullopt;
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  const ssize_t first = write_now(stream.socket(), request);
  if (first < 0) co_return std::nullopt;
  if (first < static_cast<ssize_t>(request.size())) {
    stream.expires_at(deadline);
    auto [error, sent] = co_await asio::async_write(stream, asio::buffer(request.substr(static_cast<size_t>(first))), kAwait);
    if (error) co_return std::nullopt;
  }
  co_return stream.release_socket();
}

void keep_engine_connection(uint16_t port, tcp::socket socket) {
  auto& list = idle_connections()[port];
  const auto now = Clock::now();
  std::erase_if(list, [&](const IdleConnection& entry) { return now - entry.since >= kIdleLimit; });
  if (list.size() >= kIdlePerEngine) list.erase(list.begin());
  list.push_back({std::move(socket), now});
}

}  // namespace quorvane::api_server
