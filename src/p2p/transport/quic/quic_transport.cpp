/*
 * Serves QUIC dials and listens over shared UDP sockets and converts between multiaddrs and UDP
 * endpoints. A dial parses its address, takes a socket from endpoint_for() and returns a pending
 * attempt that connects only once establish() runs. A listen binds its own socket and hands each
 * accepted connection to the incoming callback as a pending attempt. Both kinds wait for the
 * handshake and then build their result in authenticated(). The transport keeps only weak pointers
 * to its sockets, so dials and listeners hold the strong ones and each use here locks first.
 */
#include "p2p/transport/quic/quic_transport.h"

#include <algorithm>

#include "p2p/transport/address_forms.h"
#include "p2p/transport/quic/quic_connection.h"

namespace p2p {
namespace {

using namespace protocol_code;
using quic::QuicConnection;
using quic::QuicEndpoint;
using quic::UdpEndpoint;

// Call this only after handshake() has completed: it dereferences the optional peer key unchecked.
// The peer id comes from that key, not from the address that was dialed.
AuthenticatedConnection authenticated(const std::shared_ptr<QuicConnection>& connection, Multiaddr local, Multiaddr remote) {
  const PublicKey key = *connection->session().peer_key();
  return AuthenticatedConnection{PeerId::from_public_key(key), key, connection, std::move(local), std::move(remote)};
}

class QuicDial final : public PendingConnection {
 public:
  QuicDial(std::shared_ptr<QuicEndpoint> endpoint, UdpEndpoint remote, Multiaddr address, DialOptions options)
      : endpoint_(std::move(endpoint)), remote_(std::move(remote)), address_(std::move(address)), options_(std::move(options)) {}

  Task<AuthenticatedConnection> establish() override {
    // Covers an abort() that came before the attempt started, when there was no connection to end
    // yet.
    if (aborted_) throw StreamError("connection attempt timed out");
    auto connection = endpoint_->connect(remote_, options_.expected_peer);
    if (!connection) throw StreamError("connect to " + address_.to_string() + " failed: " + connection.error());
    // Stored before the first suspension, so that an abort() during the handshake finds the
    // connection to end.
    connection_ = *connection;
    connection_->run();
    co_await connection_->handshake();
    // abort() may have run while the coroutine was suspended, so a handshake that returns normally
    // does not yet mean the attempt still counts.
    if (aborted_) throw StreamError("connection attempt timed out");
    // The peer id is dropped from the remote address because the result carries the proven one in
    // its own field.
    co_return authenticated(connection_, quic_multiaddr(endpoint_->local_towards(remote_)), address_.without_peer_id());
  }

  // The flag is needed as well as the call: with no connection yet, it alone makes a later
  // establish() throw.
  void abort() override {
    aborted_ = true;
    if (connection_) connection_->abort("connection attempt timed out");
  }

 private:
  std::shared_ptr<QuicEndpoint> endpoint_;
  UdpEndpoint remote_;
  Multiaddr address_;
  DialOptions options_;
  std::shared_ptr<QuicConnection> connection_;
  bool aborted_ = false;
};

class QuicInbound final : public PendingConnection {
 public:
  QuicInbound(std::shared_ptr<QuicConnection> connection, Multiaddr local, Multiaddr remote)
      : connection_(std::move(connection)), local_(std::move(local)), remote_(std::move(remote)) {}

  // The connection exists from the start here, so abort() can always act on it and no flag like
  // the one in QuicDial is kept.
  Task<AuthenticatedConnection> establish() override {
    co_await connection_->handshake();
    co_return authenticated(connection_, local_, remote_);
  }
  void abort() override { connection_->abort("connection attempt timed out"); }

 private:
  std::shared_ptr<QuicConnection> connection_;
  Multiaddr local_;
  Multiaddr remote_;
};

class QuicListener final : public Listener {
 public:
  explicit QuicListener(std::shared_ptr<QuicEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  // Runs close() again after an explicit one, so stop_accepting() has to tolerate repeated calls.
  // Once the endpoint no longer accepts, endpoint_for() drops it from the list.
  ~QuicListener() override { close(); }
  Multiaddr address() const override { return quic_multiaddr(endpoint_->local()); }
  void close() override { endpoint_->stop_accepting(); }

 private:
  std::shared_ptr<QuicEndpoint> endpoint_;
};

}  // namespace

// A trailing peer id is not counted: ip4, udp, quic-v1, p2p has four parts but counts as three.
// The count is tested before the parts are indexed, so shorter addresses never read past the end.
bool is_quic_address(const Multiaddr& address) {
  const auto& parts = address.components();
  size_t count = parts.size();
  if (count > 0 && parts.back().code == kP2p) --count;
  return count == 3 && (parts[0].code == kIp4 || parts[0].code == kIp6) && parts[1].code == kUdp && parts[2].code == kQuicV1;
}

std::optional<UdpEndpoint> quic_endpoint(const Multiaddr& address) {
  if (!is_quic_address(address)) return std::nullopt;
  const auto& parts = address.components();
  const auto port = port_of(parts[1]);
  if (!port) return std::nullopt;
  // The size check keeps the copy inside the fixed 4-byte array; a value of another length falls
  // through to the final nullopt.
  if (parts[0].code == kIp4 && parts[0].value.size() == 4) {
    boost::asio::ip::address_v4::bytes_type bytes;
    std::copy(parts[0].value.begin(), parts[0].value.end(), bytes.begin());
    return UdpEndpoint(boost::asio::ip::address_v4(bytes), *port);
  }
  if (parts[0].code == kIp6 && parts[0].value.size() == 16) {
    boost::asio::ip::address_v6::bytes_type bytes;
    std::copy(parts[0].value.begin(), parts[0].value.end(), bytes.begin());
    return UdpEndpoint(boost::asio::ip::address_v6(bytes), *port);
  }
  return std::nullopt;
}

Multiaddr quic_multiaddr(const UdpEndpoint& endpoint) {
  Multiaddr address;
  address.push(ip_component(endpoint.address()));
  address.push(port_component(kUdp, endpoint.port()));
  address.push(Component{kQuicV1, {}});
  return address;
}

Expected<std::unique_ptr<QuicTransport>> QuicTransport::create(Executor executor, const Ed25519Keypair& identity,
                                                               quic::Settings settings) {
  auto tls = quic::TlsConfig::create(identity);
  if (!tls) return failure("QUIC transport: " + tls.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<QuicTransport>(new QuicTransport(std::move(executor), std::move(*tls), settings));
}

bool QuicTransport::can_dial(const Multiaddr& address) const { return is_quic_address(address); }

bool QuicTransport::can_listen(const Multiaddr& address) const { return is_quic_address(address) && !address.peer_id(); }

// Takes the first listening socket of the remote's address family that can reach it. With a
// listener bound only to loopback, a dial to an outside host skips it and uses the shared dial
// socket instead.
Expected<std::shared_ptr<QuicEndpoint>> QuicTransport::endpoint_for(const UdpEndpoint& remote) {
  const bool remote_loopback = remote.address().is_loopback();
  for (auto it = listening_.begin(); it != listening_.end();) {
    auto endpoint = it->lock();
    // Dead entries are pruned during this walk; erase() already yields the next element, so the
    // increment below is for kept entries only.
    if (!endpoint || !endpoint->accepting()) {
      it = listening_.erase(it);
      continue;
    }
    // Advance before the checks below, or their continue would test the same entry forever.
    ++it;
    const auto local = endpoint->local().address();
    if (local.is_v4() != remote.address().is_v4()) continue;
    // A socket bound to the unspecified address fits both loopback and outside remotes; otherwise
    // both sides must be loopback or neither.
    if (local.is_unspecified() || local.is_loopback() == remote_loopback) return endpoint;
  }
  auto& shared = remote.address().is_v4() ? dial_v4_ : dial_v6_;
  // A dial socket closes when its last connection ends, but may outlive that for a moment (its read
  // loop has yet to wake): a dial then gets a fresh one.
  if (auto endpoint = shared.lock(); endpoint && !endpoint->closed()) return endpoint;
  // Port 0 lets the system pick a free port.
  const UdpEndpoint any = remote.address().is_v4() ? UdpEndpoint(boost::asio::ip::udp::v4(), 0)
                                                   : UdpEndpoint(boost::asio::ip::udp::v6(), 0);
  auto endpoint = QuicEndpoint::bind(executor_, any, tls_, settings_);
  if (!endpoint) return failure(endpoint.error());
  // Only a weak reference stays here, so the caller must hold the returned pointer for as long as
  // it needs the socket.
  shared = *endpoint;
  return *endpoint;
}

Expected<std::unique_ptr<PendingConnection>> QuicTransport::dial(const Multiaddr& address, const DialOptions& options) {
  const auto remote = quic_endpoint(address);
  // Port 0 and the unspecified host are valid to bind to, and listen() lets them through, but they
  // name no destination.
  if (!remote || remote->port() == 0 || remote->address().is_unspecified()) {
    return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  }
  auto endpoint = endpoint_for(*remote);
  if (!endpoint) return failure(endpoint.error());
  return std::unique_ptr<PendingConnection>(std::make_unique<QuicDial>(std::move(*endpoint), *remote, address, options));
}

Expected<std::shared_ptr<Listener>> QuicTransport::listen(const Multiaddr& address, ListenerCallbacks callbacks) {
  const auto bind_to = quic_endpoint(address);
  if (!bind_to || address.peer_id()) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  auto endpoint = QuicEndpoint::bind(executor_, *bind_to, tls_, settings_);
  if (!endpoint) return failure("listen on " + address.to_string() + " failed: " + endpoint.error());
  auto incoming = std::move(callbacks.incoming);
  (*endpoint)->accept([incoming](std::shared_ptr<QuicConnection> connection, const UdpEndpoint& local) {
    InboundAttempt attempt;
    attempt.local_address = quic_multiaddr(local);
    attempt.send_back_address = quic_multiaddr(connection->remote());
    attempt.pending = std::make_unique<QuicInbound>(connection, attempt.local_address, attempt.send_back_address);
    incoming(std::move(attempt));
  });
  // Must come before the next line moves the pointer away. From here on endpoint_for() can pick
  // this socket for dials.
  listening_.push_back(*endpoint);
  return std::shared_ptr<Listener>(std::make_shared<QuicListener>(std::move(*endpoint)));
}

// Expired sockets add nothing and stay in the list, as this const method cannot prune it.
quic::Session::Unread QuicTransport::unread() const {
  quic::Session::Unread unread;
  for (const auto& weak : listening_) {
    if (auto endpoint = weak.lock()) unread += endpoint->unread();
  }
  for (const auto* weak : {&dial_v4_, &dial_v6_}) {
    if (auto endpoint = weak->lock()) unread += endpoint->unread();
  }
  return unread;
}

}  // namespace p2p
