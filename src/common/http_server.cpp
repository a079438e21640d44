#include "common/http_server.h"

#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>
#include <unordered_map>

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

// Descriptors left for everything but the servers' connections: the store's database files, the
// programs' pipes, the engines' and the tools' connections.
constexpr size_t kReservedDescriptors = 256;
// No server needs more: each connection takes one or two descriptors.
constexpr rlim_t kWantedDescriptors = 65536;

std::string address_text(const tcp::endpoint& remote) {
  auto address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

std::string peer_address(const tcp::socket& socket) {
  boost::system::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error) return {};
  return address_text(remote);
}

bool transient_accept_error(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == asio::error::connection_aborted ||
         error.value() == ENFILE || error.value() == EPROTO || error.value() == EPERM;
}

}  // namespace

// The places of one server: its caps and how many are taken, in all and per peer address.
struct ConnectionPlaces {
  ConnectionPlaces(size_t max_all, size_t max_peer) : max_connections(max_all), max_per_peer(max_peer) {}

  bool take(const std::string& peer) {
    std::lock_guard lock(mutex);
    size_t& mine = per_peer[peer];
    if (taken >= max_connections || mine >= max_per_peer) {
      if (mine == 0) per_peer.erase(peer);
      return false;
    }
    ++taken;
    ++mine;
    return true;
  }

  void give_back(const std::string& peer) {
    std::lock_guard lock(mutex);
    --taken;
    const auto found = per_peer.find(peer);
    if (found != per_peer.end() && --found->second == 0) per_peer.erase(found);
  }

  bool crowded(const std::string& peer) {
    std::lock_guard lock(mutex);
    const auto found = per_peer.find(peer);
    const size_t mine = found == per_peer.end() ? 0 : found->second;
    return taken * 2 >= max_connections || mine * 2 >= max_per_peer;
  }

  const size_t max_connections;
  const size_t max_per_peer;
  std::mutex mutex;
  size_t taken = 0;
  std::unordered_map<std::string, size_t> per_peer;
};

namespace {

// The places of the servers now listening, by local port, so that a request reader can tell whether
// its server is crowded.
struct PlacesByPort {
  std::mutex mutex;
  std::map<uint16_t, std::weak_ptr<ConnectionPlaces>> entries;
};

PlacesByPort& places_by_port() {
  static auto* registry = new PlacesByPort;  // never destroyed: connections may outlive static destruction
  return *registry;
}

std::shared_ptr<ConnectionPlaces> places_serving(const tcp::socket& socket) {
  boost::system::error_code error;
  const auto local = socket.local_endpoint(error);
  if (error) return nullptr;
  auto& registry = places_by_port();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.entries.find(local.port());
  return found == registry.entries.end() ? nullptr : found->second.lock();
}

}  // namespace

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionPlaces> places, std::string peer)
    : places_(std::move(places)), peer_(std::move(peer)) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    places_ = std::move(other.places_);
    peer_ = std::move(other.peer_);
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::release() {
  if (places_) places_->give_back(peer_);
  places_.reset();
}

size_t default_connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 16;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? kWantedDescriptors : limit.rlim_cur;
  const size_t spare = soft > kReservedDescriptors ? static_cast<size_t>(soft) - kReservedDescriptors : 0;
  return std::clamp<size_t>(spare / 4, 16, 1024);
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors : std::min(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// One bound server. Each acceptor and its retry timer live on one serial executor (a strand of the
// runtime, or a connection loop), so an accept completing on one thread never races a close issued
// from another.
//
// With connection loops, every loop has an acceptor of its own on the same port (SO_REUSEPORT): the
// kernel hands each connection to one loop, which accepts and serves it on its own thread, so no
// connection waits for a hand-off between threads.
struct ServerLoop::Listener : std::enable_shared_from_this<ServerLoop::Listener> {
  struct Acceptor {
    explicit Acceptor(const asio::any_io_executor& executor) : serial(executor), acceptor(executor), retry_timer(executor) {}
    asio::any_io_executor serial;
    tcp::acceptor acceptor;
    asio::steady_timer retry_timer;
    tcp::endpoint peer;  // filled in by each accept, which saves asking the system for it afterwards
    int fd = -1;  // set once before accepting starts
  };

  Listener(asio::io_context& io, Placement where) : io_executor(io.get_executor()), placement(where) {
    if (where == Placement::ConnectionLoops) {
      for (const auto& executor : Runtime::instance().connection_executors()) {
        acceptors.push_back(std::make_unique<Acceptor>(executor));
      }
    } else {
      acceptors.push_back(std::make_unique<Acceptor>(asio::make_strand(io)));
    }
  }

  // Opens and binds every acceptor on `endpoint`; the first one picks the port when it is 0. Answers
  // the OS error of a failed bind.
  boost::system::error_code bind(tcp::endpoint endpoint) {
    boost::system::error_code error;
    const bool shared_port = acceptors.size() > 1;
    if (shared_port) {
      // Sharing a port must never join a listener of another program that allows sharing too: a
      // plain bind first tells whether anything listens there (and picks the port for port 0).
      tcp::acceptor probe(io_executor);
      probe.open(endpoint.protocol(), error);
      if (!error) probe.set_option(tcp::acceptor::reuse_address(true), error);
      if (!error) probe.bind(endpoint, error);
      if (!error) endpoint.port(probe.local_endpoint(error).port());
      if (error) return error;
    }
    for (auto& entry : acceptors) {
      tcp::acceptor& acceptor = entry->acceptor;
      acceptor.open(endpoint.protocol(), error);
      if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
      // Accepted sockets inherit it: replies leave as soon as they are written, without a call per
      // connection. Not worth failing the start for.
      if (!error) {
        boost::system::error_code ignored;
        acceptor.set_option(tcp::no_delay(true), ignored);
      }
      if (!error && shared_port) {
        const int one = 1;
        if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
          error.assign(errno, boost::system::system_category());
        }
      }
      if (!error) acceptor.bind(endpoint, error);
      if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
      if (error) return error;
      entry->fd = acceptor.native_handle();
      if (endpoint.port() == 0) endpoint.port(acceptor.local_endpoint(error).port());
      if (error) return error;
    }
    return error;
  }

  uint16_t port() const {
    boost::system::error_code ignored;
    return acceptors.front()->acceptor.local_endpoint(ignored).port();
  }

  void start_accepting() {
    for (auto& entry : acceptors) {
      asio::post(entry->serial, [self = shared_from_this(), acceptor = entry.get()] { self->accept_next(*acceptor); });
    }
  }

  void accept_next(Acceptor& entry) {
    // Accepted sockets never run on a strand of the listener; on connection loops they stay on the
    // loop that accepted them.
    const auto socket_executor = placement == Placement::ConnectionLoops ? entry.serial : io_executor;
    entry.acceptor.async_accept(socket_executor, entry.peer, [self = shared_from_this(), &entry](
                                                                 boost::system::error_code error, tcp::socket socket) {
      if (!error) {
        self->admit(std::move(socket), address_text(entry.peer));  // accepted before a stop: still served
        if (!self->closing.load()) self->accept_next(entry);
        return;
      }
      if (self->closing.load() || error == asio::error::operation_aborted) return;  // closed on purpose
      if (transient_accept_error(error)) {
        // Out of descriptors and the like: back off briefly instead of giving up the service.
        entry.retry_timer.expires_after(std::chrono::milliseconds(50));
        entry.retry_timer.async_wait([self, &entry](boost::system::error_code) {
          if (!self->closing.load()) self->accept_next(entry);
        });
        return;
      }
      // One acceptor failing for good ends the whole server, reported once.
      if (self->closing.exchange(true)) return;
      self->close();
      if (self->on_death) self->on_death(error);
    });
  }

  // Hands the connection to the handler with its place, or, over a cap, to the busy answer.
  void admit(tcp::socket socket, std::string peer) {
    if (!places->take(peer)) {
      if (busy) {
        busy(std::move(socket));
      } else {
        boost::system::error_code ignored;
        socket.close(ignored);
      }
      return;
    }
    handler(std::move(socket), ConnectionSlot(places, std::move(peer)));
  }

  // Stops accepting at once, from any thread: shutting the listening sockets down makes the system
  // refuse new connections immediately; each acceptor itself is closed on its own executor.
  void close() {
    closing.store(true);
    // Once only: the descriptors may be reused by other files after the acceptors have closed.
    if (closed.exchange(true)) return;
    {
      auto& registry = places_by_port();
      std::lock_guard lock(registry.mutex);
      const auto found = registry.entries.find(bound_port);
      if (found != registry.entries.end() && found->second.lock() == places) registry.entries.erase(found);
    }
    for (auto& entry : acceptors) {
      if (entry->fd >= 0) ::shutdown(entry->fd, SHUT_RDWR);
      asio::post(entry->serial, [self = shared_from_this(), acceptor = entry.get()] {
        boost::system::error_code ignored;
        acceptor->acceptor.close(ignored);
        acceptor->retry_timer.cancel();
      });
    }
  }

  asio::any_io_executor io_executor;
  Placement placement;
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  std::atomic<bool> closing{false};
  std::atomic<bool> closed{false};
  ConnectionHandler handler;
  uint16_t bound_port = 0;  // set once before accepting starts
  std::shared_ptr<ConnectionPlaces> places;
  std::function<void(tcp::socket)> busy;
  std::function<void(const boost::system::error_code&)> on_death;
};

Result<ServerLoop::StartOutcome> ServerLoop::start(const std::string& bind_address, uint16_t port,
                                                   ConnectionHandler handler, Placement placement,
                                                   AcceptFailureHandler on_accept_failure, ConnectionLimits limits) {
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
  if (error = listener->bind(tcp::endpoint(address, port)); error) return fail(os_error_text(error.value()));

  port_.store(listener->port());
  running_.store(true);
  listener->handler = std::move(handler);
  listener->bound_port = port_.load();
  const size_t max_connections = limits.max_connections > 0 ? limits.max_connections : default_connection_cap();
  listener->places = std::make_shared<ConnectionPlaces>(
      max_connections, limits.max_per_peer > 0 ? std::min(limits.max_per_peer, max_connections) : max_connections);
  listener->busy = std::move(limits.busy);
  {
    auto& registry = places_by_port();
    std::lock_guard registry_lock(registry.mutex);
    registry.entries[listener->bound_port] = listener->places;
  }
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
  listener->start_accepting();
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Where the head ends in `bytes`: just past its first empty line (LF LF, or LF CR LF); npos until it
// has arrived.
size_t end_of_head(std::string_view bytes) {
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

// A Content-Length value as this server takes it: decimal digits, one leading "+" allowed; anything
// else, or a number too large to hold, counts as 0.
uint64_t content_length_value(std::string_view text) {
  text = trim_blanks(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t value = 0;
  if (text.empty()) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    if (value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The head (without its empty line) as the parser reads it: CR LF line ends, a version on a request line
// that has none, one Content-Length as this server takes it (the last one given; none beside a
// Transfer-Encoding, which decides the body then). nullopt when the request line has fewer than two
// words. Every other line is passed on unchanged, so the parser still refuses what is unsafe.
std::optional<std::string> normalised_head(std::string_view head) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < head.size();) {
    const size_t newline = std::min(head.find('\n', start), head.size());
    std::string_view line = head.substr(start, newline - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = newline + 1;
  }
  if (lines.empty()) return std::nullopt;
  std::vector<std::string_view> words;
  for (size_t at = 0; at < lines[0].size();) {
    while (at < lines[0].size() && is_blank(lines[0][at])) ++at;
    const size_t start = at;
    while (at < lines[0].size() && !is_blank(lines[0][at])) ++at;
    if (at > start) words.push_back(lines[0].substr(start, at - start));
  }
  if (words.size() < 2) return std::nullopt;
  std::string text = std::string(words[0]) + " " + std::string(words[1]) + " " +
                     (words.size() > 2 && words[2].starts_with("HTTP/") ? std::string(words[2]) : "HTTP/1.1") + "\r\n";

  constexpr std::string_view kLength = "content-length:";
  constexpr std::string_view kTransfer = "transfer-encoding:";
  const auto named = [](std::string_view line, std::string_view name) {
    return line.size() >= name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0;
  };
  std::optional<uint64_t> length;
  bool transfer_coded = false;
  for (size_t index = 1; index < lines.size(); ++index) {
    if (lines[index].empty()) continue;  // the empty line that ends the head
    if (named(lines[index], kLength)) {
      length = content_length_value(lines[index].substr(kLength.size()));
      continue;
    }
    transfer_coded |= named(lines[index], kTransfer);
    text.append(lines[index]);
    text += "\r\n";
  }
  if (length && !transfer_coded) text += "Content-Length: " + std::to_string(*length) + "\r\n";
  text += "\r\n";
  return text;
}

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

// Feeds the buffered bytes to the parser: the head first (the parser stops after it), then as much of
// the body as is there. need_more when the message is not complete yet.
boost::system::error_code parse_buffered(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer) {
  const bool head_only = !parser.is_header_done();
  while (!parser.is_done() && buffer.size() > 0) {
    boost::system::error_code error;
    const size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error) return error;
    if (head_only && parser.is_header_done()) return {};
    if (used == 0) break;
  }
  if (head_only && parser.is_header_done()) return {};
  return parser.is_done() ? boost::system::error_code{} : boost::system::error_code(http::error::need_more);
}

}  // namespace

// g++ 12 inlines Asio's coroutine-frame allocation here but not its release, and then reports the
// pair as mismatched (a false positive: both go through Asio's own frame allocator).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<IncomingRequest, RequestError>> read_http_request(
    tcp::socket& socket, RequestLimits limits, std::optional<IncomingRequest>* head_without_body) {
  // One deadline for the whole request: when it fires, pending reads are cancelled. The request has
  // usually arrived whole by the time it is read; it is then taken and parsed without waiting, and the
  // deadline's timer is armed only once something has to be waited for.
  const auto started = std::chrono::steady_clock::now();
  std::optional<SocketDeadline> deadline;
  const auto arm_deadline = [&] {
    if (deadline) return;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    deadline.emplace(socket, std::max(limits.deadline - spent, std::chrono::milliseconds(0)));
  };
  auto classify = [&](const boost::system::error_code& error) {
    if (deadline && deadline->fired()) return RequestError::TimedOut;
    if (error == http::error::header_limit || error == http::error::buffer_overflow) return RequestError::HeadTooLarge;
    if (error == http::error::body_limit) return RequestError::BodyTooLarge;
    if (error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::connection_reset || error == http::error::partial_message) {
      return RequestError::Closed;
    }
    return RequestError::Malformed;
  };

  // The head is gathered here and handed to the parser in the form it reads (see normalised_head).
  const size_t head_limit = std::min(limits.max_head_bytes, limits.max_request_bytes);
  std::string raw;
  size_t raw_head_end = std::string::npos;
  std::array<char, 8192> chunk;
  bool waited = false;
  for (;;) {
    const size_t leading = raw.find_first_not_of("\r\n");  // empty lines before a request line are skipped
    if (leading == std::string::npos) {
      raw.clear();
    } else if (leading > 0) {
      raw.erase(0, leading);
    }
    raw_head_end = end_of_head(raw);
    if (raw_head_end != std::string::npos || raw.size() >= head_limit) break;
    auto [read_error, read] = read_arrived(socket, asio::buffer(chunk));
    if (read_error == asio::error::would_block) {
      arm_deadline();
      // A crowded server gives a connection little time for its first byte, so idle ones make room.
      if (!waited) {
        waited = true;
        if (const auto places = places_serving(socket); places && places->crowded(peer_address(socket))) {
          const SocketDeadline first_byte(socket, std::min(limits.crowded_first_byte, limits.deadline));
          auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, kAwait);
          if (first_byte.fired() || deadline->fired()) co_return std::unexpected(RequestError::TimedOut);
          if (wait_error) co_return std::unexpected(RequestError::Closed);
        }
      }
      std::tie(read_error, read) = co_await socket.async_read_some(asio::buffer(chunk), kAwait);
    }
    if (read_error) co_return std::unexpected(classify(read_error));
    waited = true;  // a byte has come: the first-byte rule is met
    raw.append(chunk.data(), read);
  }
  if (raw_head_end == std::string::npos || raw_head_end > head_limit) co_return std::unexpected(RequestError::HeadTooLarge);
  const auto head_text = normalised_head(std::string_view(raw).substr(0, raw_head_end));
  if (!head_text) co_return std::unexpected(RequestError::Malformed);

  beast::flat_buffer buffer;
  const std::string_view rest = std::string_view(raw).substr(raw_head_end);
  const size_t carried = head_text->size() + rest.size();
  asio::buffer_copy(buffer.prepare(carried), asio::buffer(*head_text + std::string(rest)));
  buffer.commit(carried);
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(head_text->size() + 1, UINT32_MAX)));
  parser.body_limit(limits.max_body_bytes);
  // The whole head is buffered (it ends with its empty line), so it parses without reading.
  auto head_error = parse_buffered(parser, buffer);
  if (head_error == http::error::need_more) {
    arm_deadline();
    std::tie(head_error, std::ignore) = co_await http::async_read_header(socket, buffer, parser, kAwait);
  }
  const size_t head_bytes = raw_head_end;  // the peer's own bytes count against the request limit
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
  // What came with the head is parsed at once; only a body still on its way is waited for.
  auto body_error = parse_buffered(parser, buffer);
  if (body_error == http::error::need_more) {
    arm_deadline();
    std::tie(body_error, std::ignore) = co_await http::async_read(socket, buffer, parser, kAwait);
  }
  if (body_error) {
    if (head_without_body != nullptr) *head_without_body = head_of(parser);
    co_return std::unexpected(classify(body_error));
  }

  IncomingRequest request = head_of(parser);
  request.body = std::move(parser.get().body());
  co_return request;
}
#pragma GCC diagnostic pop

std::pair<boost::system::error_code, size_t> read_arrived(tcp::socket& socket, asio::mutable_buffer into) {
  const ssize_t got = ::recv(socket.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
  if (got > 0) return {{}, static_cast<size_t>(got)};
  if (got == 0) return {asio::error::eof, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {asio::error::would_block, 0};
  return {boost::system::error_code(errno, asio::error::get_system_category()), 0};
}

ssize_t write_now(tcp::socket& socket, std::string_view bytes) {
  const ssize_t sent = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) return sent;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  // Most writes fit the socket's send buffer: they go out at once, without a trip through the loop.
  const ssize_t sent = write_now(socket, bytes);
  if (sent == static_cast<ssize_t>(bytes.size())) co_return true;
  if (sent < 0) co_return false;
  bytes.remove_prefix(static_cast<size_t>(sent));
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
