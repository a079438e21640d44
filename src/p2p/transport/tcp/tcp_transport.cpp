/*
 * Makes and accepts TCP connections with Asio coroutines and hands each connected socket, wrapped
 * in a TcpStream, to the upgrader. TcpTransport::dial prepares a socket, bound to a listener's
 * port if asked, and returns a TcpDial whose establish() connects and upgrades it. listen_tcp()
 * binds an acceptor and starts the accept loop of a TcpListener, which turns sockets into attempts
 * and passes them to the incoming callback. The transport remembers its listeners weakly, to find
 * the local endpoint for port-reusing dials. abort() and close() work by closing the socket or
 * acceptor that a coroutine is waiting on.
 */
#include "p2p/transport/tcp/tcp_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "p2p/transport/address_forms.h"

namespace p2p {
namespace {

constexpr int kListenBacklog = 1024;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// A socket bound to `local` with the options that let it share the port with our listener.
Expected<asio::ip::tcp::socket> bound_socket(const Executor& executor, const asio::ip::tcp::endpoint& local) {
  asio::ip::tcp::socket socket(executor);
  boost::system::error_code error;
  socket.open(local.protocol(), error);
  // Each step runs only if the previous ones succeeded, so error still holds the first failure at
  // the end. The options come before bind(), which is where the kernel decides whether the port
  // may be shared.
  if (!error) socket.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) socket.set_option(ReusePort(true), error);
  if (!error && local.address().is_v6()) socket.set_option(asio::ip::v6_only(true), error);
  if (!error) socket.bind(local, error);
  if (error) return failure("binding " + tcp_multiaddr(local).to_string() + " failed: " + error.message());
  return socket;
}

class TcpDial final : public PendingConnection {
 public:
  // `socket` is unopened, or opened and bound to the local end the dial must leave from.
  TcpDial(std::shared_ptr<const Upgrader> upgrader, asio::ip::tcp::endpoint endpoint, Multiaddr address, DialOptions options,
          asio::ip::tcp::socket socket)
      : upgrader_(std::move(upgrader)),
        endpoint_(endpoint),
        address_(std::move(address)),
        options_(std::move(options)),
        socket_(std::move(socket)) {}

  Task<AuthenticatedConnection> establish() override {
    boost::system::error_code error;
    co_await socket_.async_connect(endpoint_, asio::redirect_error(asio::use_awaitable, error));
    // Tested before error: abort() closes the socket, which makes the connect fail too, and the
    // time-out is the more useful reason to report.
    if (aborted_) throw StreamError("connection attempt timed out");
    if (error) throw StreamError("connect to " + address_.to_string() + " failed: " + error.message());
    socket_.set_option(asio::ip::tcp::no_delay(true), error);
    // Read now because the next line moves the socket away, after which socket_ no longer refers
    // to this connection.
    const Multiaddr local = tcp_multiaddr(socket_.local_endpoint(error));
    auto stream = std::make_unique<TcpStream>(std::move(socket_));
    // Closing socket_ cannot reach the connection any more, so abort() needs this pointer to
    // interrupt the upgrade.
    stream_ = stream.get();
    AuthenticatedConnection connection = co_await upgrader_->upgrade(std::move(stream), Side::Dialer, options_.expected_peer);
    // The stream has passed to the finished connection; a late abort() must not reset it.
    stream_ = nullptr;
    connection.local_address = local;
    connection.remote_address = address_.without_peer_id();
    co_return connection;
  }

  void abort() override {
    aborted_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (stream_ != nullptr) stream_->reset();
  }

 private:
  std::shared_ptr<const Upgrader> upgrader_;
  asio::ip::tcp::endpoint endpoint_;
  Multiaddr address_;
  DialOptions options_;
  asio::ip::tcp::socket socket_;
  TcpStream* stream_ = nullptr;  // owned by the upgrade while it runs
  bool aborted_ = false;
};

class TcpInbound final : public PendingConnection {
 public:
  // raw_ is taken from stream_, which relies on stream_ being declared first, as members are
  // initialised in declaration order.
  TcpInbound(std::shared_ptr<const Upgrader> upgrader, asio::ip::tcp::socket socket)
      : upgrader_(std::move(upgrader)), stream_(std::make_unique<TcpStream>(std::move(socket))), raw_(stream_.get()) {}

  Task<AuthenticatedConnection> establish() override {
    // The stream is moved out, so establish() can run only once, and abort() has to go through
    // raw_. No peer is expected, since an accepted socket does not say who is calling.
    co_return co_await upgrader_->upgrade(std::move(stream_), Side::Listener, std::nullopt);
  }
  void abort() override { raw_->reset(); }

 private:
  std::shared_ptr<const Upgrader> upgrader_;
  std::unique_ptr<TcpStream> stream_;
  TcpStream* raw_;  // lives inside the upgrade (or the connection) until this attempt is over
};

class TcpListener final : public Listener, public std::enable_shared_from_this<TcpListener> {
 public:
  TcpListener(Executor executor, asio::ip::tcp::acceptor acceptor, std::optional<uint32_t> suffix,
              ListenerCallbacks callbacks, MakeInboundAttempt make_attempt)
      : executor_(std::move(executor)),
        acceptor_(std::move(acceptor)),
        suffix_(suffix),
        callbacks_(std::move(callbacks)),
        make_attempt_(std::move(make_attempt)) {
    boost::system::error_code error;
    // Asks the acceptor instead of reusing the requested address, so a request for port 0 reports
    // the port the system chose. with_suffix() reads suffix_, which is already initialised here.
    address_ = with_suffix(tcp_multiaddr(acceptor_.local_endpoint(error)));
  }

  void start() {
    // Kept out of the constructor because shared_from_this() needs an existing shared_ptr owner.
    // The coroutine holds one too, so the loop keeps the listener alive: dropping the other
    // pointers does not stop it, close() does.
    asio::co_spawn(executor_, [self = shared_from_this()]() -> Task<void> { co_await self->accept_loop(); }, asio::detached);
  }

  Multiaddr address() const override { return address_; }
  void close() override {
    // Set before the acceptor closes: the pending accept then completes with an error, and the
    // loop sees closed_ first and leaves without reporting a failure.
    closed_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  Multiaddr with_suffix(Multiaddr address) const { return suffix_ ? address.with(*suffix_) : address; }

  Task<void> accept_loop() {
    while (!closed_) {
      boost::system::error_code error;
      asio::ip::tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (closed_) co_return;
      if (error) {
        // Out of descriptors and the like: pause, and keep accepting once things calm down.
        if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
            error == asio::error::connection_aborted || error == asio::error::no_memory) {
          // Without the pause, a lack of descriptors would make the accept fail again immediately
          // and the loop would spin. A close() during these 50 ms is noticed by the loop
          // condition.
          asio::steady_timer pause(executor_, std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
          continue;
        }
        // Any other error ends the loop for good. This callback may be empty, while incoming is
        // called unchecked and must be set.
        if (callbacks_.failed) callbacks_.failed(error.message());
        co_return;
      }
      socket.set_option(asio::ip::tcp::no_delay(true), error);
      InboundAttempt attempt;
      // Both endpoints are read while the socket is still here; make_attempt_ takes it over below.
      attempt.local_address = with_suffix(tcp_multiaddr(socket.local_endpoint(error)));
      attempt.send_back_address = with_suffix(tcp_multiaddr(socket.remote_endpoint(error)));
      if (error) continue;  // the peer is already gone
      attempt.pending = make_attempt_(std::move(socket));
      callbacks_.incoming(std::move(attempt));
    }
  }

  Executor executor_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<uint32_t> suffix_;
  ListenerCallbacks callbacks_;
  MakeInboundAttempt make_attempt_;
  Multiaddr address_;
  bool closed_ = false;
};

}  // namespace

Task<size_t> TcpStream::read_from_source(std::span<uint8_t> into) {
  boost::system::error_code error;
  const size_t n = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                                    asio::redirect_error(asio::use_awaitable, error));
  // An orderly end of the peer's stream is reported as 0 bytes; other errors throw.
  if (error == asio::error::eof) co_return 0;
  if (error) throw StreamError(error.message());
  co_return n;
}

Task<void> TcpStream::write(ByteView data) {
  boost::system::error_code error;
  // async_write repeats partial writes until the whole buffer is taken or an error occurs. The
  // buffer only refers to the bytes, so the caller must keep them valid until this completes.
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), asio::redirect_error(asio::use_awaitable, error));
  if (error) throw StreamError(error.message());
}

Task<void> TcpStream::close_write() {
  boost::system::error_code ignored;
  // Ends only the sending direction; reads can continue until the peer closes its side. An error
  // is ignored, as the connection may already be down.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return;
}

void TcpStream::reset() {
  boost::system::error_code ignored;
  // Closing cancels pending operations, so a suspended read or write resumes with an error and
  // throws StreamError.
  socket_.close(ignored);
}

Expected<std::shared_ptr<Listener>> listen_tcp(const Executor& executor, const Multiaddr& address,
                                               std::optional<uint32_t> suffix, ListenerCallbacks callbacks,
                                               MakeInboundAttempt make_attempt) {
  const auto endpoint = tcp_endpoint(address);
  if (!endpoint) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  asio::ip::tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.open(endpoint->protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  // Hole-punching dials bind to this port while it listens; the kernel allows that only when every
  // socket on the port has SO_REUSEPORT.
  if (!error) acceptor.set_option(ReusePort(true), error);
  // Keeps the IPv6 socket from also taking IPv4 traffic, so wildcard listeners of both families
  // can hold the same port, say 4001, side by side.
  if (!error && endpoint->address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) acceptor.bind(*endpoint, error);
  if (!error) acceptor.listen(kListenBacklog, error);
  if (error) return failure("listen on " + address.to_string() + " failed: " + error.message());
  auto listener = std::make_shared<TcpListener>(executor, std::move(acceptor), suffix, std::move(callbacks), std::move(make_attempt));
  listener->start();
  return std::shared_ptr<Listener>(listener);
}

bool TcpTransport::can_dial(const Multiaddr& address) const { return is_tcp_address(address, {}, false); }

bool TcpTransport::can_listen(const Multiaddr& address) const {
  return is_tcp_address(address, {}, false) && !address.peer_id();
}

Expected<std::unique_ptr<PendingConnection>> TcpTransport::dial(const Multiaddr& address, const DialOptions& options) {
  const auto endpoint = tcp_endpoint(address);
  if (!endpoint || !can_dial(address)) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  // An unopened socket is opened by async_connect for the endpoint's family, and the system picks
  // the local port.
  asio::ip::tcp::socket socket(upgrader_->executor());
  if (options.reuse_listen_port) {
    // Without the listener's port the dial still goes out, from an ordinary port: it may still get
    // through (the peer may be reachable), and the caller hears why the port could not be kept.
    Expected<asio::ip::tcp::socket> bound = failure("no TCP listener for " + std::string(endpoint->address().is_v4() ? "IPv4" : "IPv6"));
    // The preset failure survives only if no listener fits; otherwise bind's own result replaces
    // it. Either way bound.error() below names the actual reason.
    if (const auto local = listen_endpoint_for(*endpoint)) bound = bound_socket(upgrader_->executor(), *local);
    if (bound) {
      socket = std::move(*bound);
    } else if (options.port_reuse_unavailable) {
      options.port_reuse_unavailable("dial to " + address.to_string() + " leaves from an ordinary port: " + bound.error());
    }
  }
  return std::unique_ptr<PendingConnection>(std::make_unique<TcpDial>(upgrader_, *endpoint, address, options, std::move(socket)));
}

// Returns the first match in the order the listeners were added, dropping expired entries passed
// on the way. With a wildcard listener the result has an unspecified host, so binding to it fixes
// the port and leaves the source address to the system.
std::optional<asio::ip::tcp::endpoint> TcpTransport::listen_endpoint_for(const asio::ip::tcp::endpoint& remote) {
  const bool remote_loopback = remote.address().is_loopback();
  for (auto it = listening_.begin(); it != listening_.end();) {
    auto listener = it->lock();
    if (!listener) {
      it = listening_.erase(it);
      continue;
    }
    // Advanced before the tests, so the continue below moves on to the next listener; after an
    // erase, it already points there.
    ++it;
    const auto local = tcp_endpoint(listener->address());
    if (!local || local->address().is_v4() != remote.address().is_v4()) continue;
    // A loopback listener cannot reach others, and others' listeners cannot reach loopback.
    if (local->address().is_unspecified() || local->address().is_loopback() == remote_loopback) return local;
  }
  return std::nullopt;
}

Expected<std::shared_ptr<Listener>> TcpTransport::listen(const Multiaddr& address, ListenerCallbacks callbacks) {
  if (!can_listen(address)) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  auto listener = listen_tcp(upgrader_->executor(), address, std::nullopt, std::move(callbacks),
                             [upgrader = upgrader_](asio::ip::tcp::socket socket) -> std::unique_ptr<PendingConnection> {
                               // The callback holds the upgrader, not the transport, so a listener
                               // can go on accepting after the transport is gone.
                               return std::make_unique<TcpInbound>(upgrader, std::move(socket));
                             });
  // Stored as a weak pointer, so this list does not extend the listener's life.
  if (listener) listening_.push_back(*listener);
  return listener;
}

}  // namespace p2p
