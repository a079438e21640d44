/*
 * Carries a byte stream over WebSocket messages on TCP, for outgoing and incoming connections.
 * dial() only builds a pending object, and listen() lets listen_tcp() build one from an accepted
 * socket; the handshake runs later, in establish(), which wraps the socket in a ByteStream and
 * hands it to the Upgrader. abort() can end a suspended establish() by closing the socket it waits
 * on, so the pending objects keep raw pointers that stay usable while ownership moves. configure()
 * has to run before either handshake, because part of what it sets goes into the handshake
 * message.
 */
#include "p2p/transport/websocket/websocket_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "p2p/transport/address_forms.h"
#include "p2p/transport/dns/dns.h"
#include "p2p/transport/tcp/tcp_transport.h"

namespace p2p {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = websocket::stream<asio::ip::tcp::socket>;
constexpr size_t kMaxMessage = 1024 * 1024;

class WebSocketStream final : public ByteStream {
 public:
  explicit WebSocketStream(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

  // Each call sends its data as one binary message and resumes when the socket has taken it. The
  // caller must keep the bytes behind data alive until then.
  Task<void> write(ByteView data) override {
    boost::system::error_code error;
    co_await socket_->async_write(asio::buffer(data.data(), data.size()), asio::redirect_error(asio::use_awaitable, error));
    if (error) throw StreamError(error.message());
  }

  Task<void> close_write() override {
    // A WebSocket cannot half-close; ending our side ends the connection.
    boost::system::error_code ignored;
    co_await socket_->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Closes the TCP socket without a WebSocket close handshake. Reads or writes still pending on it
  // finish with an error.
  void reset() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*socket_).close(ignored);
  }

 protected:
  // Message boundaries are dropped: a read may return part of a message, and a result of 0 means
  // the end of the stream.
  Task<size_t> read_from_source(std::span<uint8_t> into) override {
    while (true) {
      boost::system::error_code error;
      const size_t n = co_await socket_->async_read_some(asio::buffer(into.data(), into.size()),
                                                         asio::redirect_error(asio::use_awaitable, error));
      // A close frame and a plain TCP end both count as a normal end of stream; other errors are
      // thrown.
      if (error == websocket::error::closed || error == asio::error::eof) co_return 0;
      if (error) throw StreamError(error.message());
      if (n > 0) co_return n;  // an empty message carries nothing: read on
    }
  }

 private:
  std::unique_ptr<Socket> socket_;
};

void configure(Socket& socket, bool client) {
  socket.binary(true);
  // Limits incoming messages only: Beast fails the read of a message above 1048576 bytes.
  socket.read_message_max(kMaxMessage);
  // With automatic fragmentation off, each write leaves as a single frame.
  socket.auto_fragment(false);
  // Beast's own handshake and idle time-outs and its keep-alive pings are switched off, so a
  // stalled handshake ends only through abort() or a socket error.
  socket.set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
  // Beast calls this on the handshake message, a request for a client and a response for a server,
  // hence the generic parameter.
  socket.set_option(websocket::stream_base::decorator([client](auto& message) {
    message.set(beast::http::field::user_agent, client ? "libp2p-ws-client" : "libp2p-ws-server");
  }));
}

class WebSocketDial final : public PendingConnection {
 public:
  WebSocketDial(std::shared_ptr<const Upgrader> upgrader, Multiaddr address, DialOptions options)
      : upgrader_(std::move(upgrader)), address_(std::move(address)), options_(std::move(options)) {}

  // Relies on dial() having checked the address, since it takes the host and TCP components by
  // position and dereferences the port unchecked.
  Task<AuthenticatedConnection> establish() override {
    Multiaddr tcp_part;
    tcp_part.push(address_.components()[0]).push(address_.components()[1]);
    std::vector<Multiaddr> candidates{tcp_part};
    std::string host;
    const Component& first = address_.components().front();
    if (starts_with_dns(address_)) {
      // The handshake names the host as it was dialled, not the resolved IP address.
      host = std::string(as_text(first.value));
      // abort() calls the resolver's cancel function only while this flag is set.
      resolving_ = true;
      candidates = co_await resolve_dns(upgrader_->executor(), tcp_part, &resolver_cancel_);
      resolving_ = false;
    } else {
      host = *ip_text(first);
      // IPv6 needs brackets before a port is appended: ::1 with port 80 becomes [::1]:80.
      if (first.code == protocol_code::kIp6) host = "[" + host + "]";
    }
    if (aborted_) throw StreamError("connection attempt timed out");
    const uint16_t port = *port_of(address_.components()[1]);
    std::string last_error = "no address to connect to";
    for (const Multiaddr& candidate : candidates) {
      const auto endpoint = tcp_endpoint(candidate);
      if (!endpoint) continue;
      auto socket = std::make_unique<Socket>(upgrader_->executor());
      // Ownership stays with the local pointer; this copy lets abort() close the socket during the
      // connect and the handshake.
      socket_ = socket.get();
      boost::system::error_code error;
      co_await beast::get_lowest_layer(*socket).async_connect(*endpoint, asio::redirect_error(asio::use_awaitable, error));
      // This must come before the error check: abort() makes the connect fail, and the loop would
      // otherwise go on to the next candidate.
      if (aborted_) throw StreamError("connection attempt timed out");
      if (error) {
        last_error = "connect to " + candidate.to_string() + " failed: " + error.message();
        continue;
      }
      beast::get_lowest_layer(*socket).set_option(asio::ip::tcp::no_delay(true), error);
      // Read here because the socket is moved into the stream below.
      const Multiaddr local = tcp_multiaddr(beast::get_lowest_layer(*socket).local_endpoint(error)).with(protocol_code::kWs);
      configure(*socket, true);
      co_await socket->async_handshake(host + ":" + std::to_string(port), "/", asio::redirect_error(asio::use_awaitable, error));
      if (aborted_) throw StreamError("connection attempt timed out");
      // A failed TCP connect moves on to the next candidate, but a failed WebSocket handshake ends
      // the whole attempt.
      if (error) throw StreamError("WebSocket handshake with " + address_.to_string() + " failed: " + error.message());
      auto stream = std::make_unique<WebSocketStream>(std::move(socket));
      stream_ = stream.get();
      AuthenticatedConnection connection = co_await upgrader_->upgrade(std::move(stream), Side::Dialer, options_.expected_peer);
      // From here the connection owns the stream, so a late abort() must find nothing to close.
      stream_ = nullptr;
      socket_ = nullptr;
      connection.local_address = local;
      // Reports the address as dialled, so a DNS name stays a DNS name.
      connection.remote_address = address_.without_peer_id();
      co_return connection;
    }
    throw StreamError(last_error);
  }

  // The flag is set first, so that establish() sees it when the cancelled operation resumes it.
  // During the upgrade the stream owns the socket and is reset instead.
  void abort() override {
    aborted_ = true;
    if (resolving_ && resolver_cancel_) resolver_cancel_();
    if (stream_ != nullptr) {
      stream_->reset();
    } else if (socket_ != nullptr) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*socket_).close(ignored);
    }
  }

 private:
  std::shared_ptr<const Upgrader> upgrader_;
  Multiaddr address_;
  DialOptions options_;
  std::function<void()> resolver_cancel_;
  bool resolving_ = false;
  Socket* socket_ = nullptr;
  WebSocketStream* stream_ = nullptr;
  bool aborted_ = false;
};

class WebSocketInbound final : public PendingConnection {
 public:
  WebSocketInbound(std::shared_ptr<const Upgrader> upgrader, asio::ip::tcp::socket socket)
      : upgrader_(std::move(upgrader)), socket_(std::make_unique<Socket>(std::move(socket))), raw_(socket_.get()) {}

  Task<AuthenticatedConnection> establish() override {
    configure(*socket_, false);
    boost::system::error_code error;
    co_await socket_->async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) throw StreamError("WebSocket handshake failed: " + error.message());
    // Moving the unique_ptr leaves the socket object where it was, so raw_ still reaches it for
    // abort(). No particular peer is expected on an incoming connection.
    co_return co_await upgrader_->upgrade(std::make_unique<WebSocketStream>(std::move(socket_)), Side::Listener, std::nullopt);
  }

  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*raw_).close(ignored);
  }

 private:
  std::shared_ptr<const Upgrader> upgrader_;
  std::unique_ptr<Socket> socket_;
  Socket* raw_;
};

}  // namespace

bool WebSocketTransport::can_dial(const Multiaddr& address) const {
  return is_tcp_address(address, {protocol_code::kWs}, true);
}

bool WebSocketTransport::can_listen(const Multiaddr& address) const {
  return is_tcp_address(address, {protocol_code::kWs}, false) && !address.peer_id();
}

Expected<std::unique_ptr<PendingConnection>> WebSocketTransport::dial(const Multiaddr& address, const DialOptions& options) {
  if (!can_dial(address)) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  return std::unique_ptr<PendingConnection>(std::make_unique<WebSocketDial>(upgrader_, address, options));
}

Expected<std::shared_ptr<Listener>> WebSocketTransport::listen(const Multiaddr& address, ListenerCallbacks callbacks) {
  if (!can_listen(address)) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  // The lambda holds its own reference to the upgrader and not to this transport.
  return listen_tcp(upgrader_->executor(), address, protocol_code::kWs, std::move(callbacks),
                    [upgrader = upgrader_](asio::ip::tcp::socket socket) -> std::unique_ptr<PendingConnection> {
                      return std::make_unique<WebSocketInbound>(upgrader, std::move(socket));
                    });
}

}  // namespace p2p
