#include "api_server/engine_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/http_server.h"
#include "common/runtime.h"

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

struct EngineClock {
  std::mutex mutex;
  TimeSource source;
};

EngineClock& engine_clock() {
  static auto* instance = new EngineClock;
  return *instance;
}

Clock::time_point now() {
  auto& clock = engine_clock();
  std::lock_guard lock(clock.mutex);
  return now_from(clock.source);
}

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
  const auto at = now();
  while (!list.empty()) {
    IdleConnection entry = std::move(list.back());
    list.pop_back();
    if (at - entry.since < kIdleLimit && entry.socket.get_executor() == executor && still_open(entry.socket)) {
      return std::move(entry.socket);
    }
  }
  return std::nullopt;
}

// A connection opened ahead of the next stream, which has never carried a request: the engine accepted
// it while nothing waited, so a stream sent on it pays neither the connect nor the engine's accept. It
// is as safe to use as a new one. One per engine for the whole process, held as a bare descriptor so
// that any connection loop can take it; closed unused once it is kIdleLimit old, well before the engine
// would time it out (an idle connection also holds one of llama-server's HTTP threads).
struct Spare {
  int fd = -1;
  Clock::time_point opened;
  bool timer_armed = false;
};

struct Spares {
  std::mutex mutex;
  std::unordered_map<uint16_t, Spare> by_port;
};

Spares& spares() {
  static auto* instance = new Spares;  // never destroyed: timers may still fire at exit
  return *instance;
}

// Closes the port's spare once it has aged out, then waits for the next spare's age if one came meanwhile.
void arm_spare_timer(uint16_t port, Clock::duration after) {
  auto timer = std::make_shared<asio::steady_timer>(Runtime::instance().io(), after);
  timer->async_wait([timer, port](boost::system::error_code) {
    auto& all = spares();
    std::unique_lock lock(all.mutex);
    Spare& spare = all.by_port[port];
    spare.timer_armed = false;
    if (spare.fd < 0) return;
    const auto age = now() - spare.opened;
    if (age < kIdleLimit) {
      spare.timer_armed = true;
      lock.unlock();
      arm_spare_timer(port, kIdleLimit - age);
      return;
    }
    ::close(spare.fd);
    spare.fd = -1;
  });
}

// The port's spare when it is young, connected, and neither closed nor written to by the engine; -1 when
// there is none such (a spare found unusable is closed).
int take_spare(uint16_t port) {
  int fd = -1;
  Clock::time_point opened;
  {
    auto& all = spares();
    std::lock_guard lock(all.mutex);
    const auto found = all.by_port.find(port);
    if (found == all.by_port.end() || found->second.fd < 0) return -1;
    fd = std::exchange(found->second.fd, -1);
    opened = found->second.opened;
  }
  pollfd entry{.fd = fd, .events = POLLIN | POLLOUT, .revents = 0};
  if (now() - opened < kIdleLimit && ::poll(&entry, 1, 0) == 1 && entry.revents == POLLOUT) return fd;
  ::close(fd);
  return -1;
}

enum class SendOutcome { Sent, NothingSent, PartlySent };

// Sends `request` on a connection that is already open. NothingSent when it turned out closed before any
// byte left (the request may then go on another connection); PartlySent when it broke afterwards.
asio::awaitable<SendOutcome> send_on_open(tcp::socket& socket, std::string_view request, Clock::time_point deadline) {
  // A request to a loopback engine nearly always fits the send buffer and leaves at once.
  const ssize_t first = write_now(socket, request);
  if (first == static_cast<ssize_t>(request.size())) co_return SendOutcome::Sent;
  if (first < 0) co_return SendOutcome::NothingSent;
  beast::tcp_stream stream(std::move(socket));
  stream.expires_at(deadline);
  auto [error, sent] = co_await asio::async_write(stream, asio::buffer(request.substr(static_cast<size_t>(first))), kAwait);
  socket = stream.release_socket();
  if (!error) co_return SendOutcome::Sent;
  co_return first > 0 || sent > 0 ? SendOutcome::PartlySent : SendOutcome::NothingSent;
}

}  // namespace

asio::awaitable<std::optional<tcp::socket>> send_to_engine(uint16_t port, std::string_view request,
                                                           std::chrono::milliseconds connect_timeout,
                                                           Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  // A kept-alive connection first, else the spare, else a new connection. A request of which any byte
  // may have reached the engine is never sent again: the engine could run it twice.
  if (auto idle = take_idle(port, executor)) {
    const auto outcome = co_await send_on_open(*idle, request, deadline);
    if (outcome == SendOutcome::Sent) co_return std::move(idle);
    if (outcome == SendOutcome::PartlySent) co_return std::nullopt;
  }
  if (const int fd = take_spare(port); fd >= 0) {
    tcp::socket spare(executor);
    boost::system::error_code error;
    spare.assign(tcp::v4(), fd, error);
    if (error) {
      ::close(fd);
    } else {
      const auto outcome = co_await send_on_open(spare, request, deadline);
      if (outcome == SendOutcome::Sent) co_return std::move(spare);
      if (outcome == SendOutcome::PartlySent) co_return std::nullopt;
    }
  }
  beast::tcp_stream stream(executor);
  stream.expires_after(std::min<Clock::duration>(connect_timeout, deadline - Clock::now()));
  auto [connect_error] =
      co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kAwait);
  if (connect_error) co_return std::nullopt;
  tcp::socket socket = stream.release_socket();
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (co_await send_on_open(socket, request, deadline) != SendOutcome::Sent) co_return std::nullopt;
  co_return std::move(socket);
}

void keep_engine_connection(uint16_t port, tcp::socket socket) {
  auto& list = idle_connections()[port];
  const auto at = now();
  std::erase_if(list, [&](const IdleConnection& entry) { return at - entry.since >= kIdleLimit; });
  if (list.size() >= kIdlePerEngine) list.erase(list.begin());
  list.push_back({std::move(socket), at});
}

void set_engine_connection_clock(TimeSource clock) {
  auto& current = engine_clock();
  std::lock_guard lock(current.mutex);
  current.source = std::move(clock);
}

void open_spare_engine_connection(uint16_t port) {
  auto& all = spares();
  {
    std::lock_guard lock(all.mutex);
    if (all.by_port[port].fd >= 0) return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback the handshake is done by the time connect returns, even when it says "in progress"; one
  // that has not finished by the time the spare is wanted is not used.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return;
  }
  std::unique_lock lock(all.mutex);
  Spare& spare = all.by_port[port];
  if (spare.fd >= 0) {
    lock.unlock();
    ::close(fd);
    return;
  }
  spare.fd = fd;
  spare.opened = now();
  if (!std::exchange(spare.timer_armed, true)) {
    lock.unlock();
    arm_spare_timer(port, kIdleLimit);
  }
}

}  // namespace quorvane::api_server
