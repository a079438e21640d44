#pragma once
// One UDP socket and the QUIC connections on it. Datagrams are routed by their destination
// connection id; an endpoint that accepts turns the first packet of an unknown connection into a new
// server connection. A listener's endpoint also carries our dials (port reuse: the peer and any NAT
// on the way see the listening port). Anything that is not QUIC, or not for a connection we know,
// is dropped without an answer. While a few handshakes from unproven addresses are running, a new
// client is asked to prove its address with a Retry before it gets a connection (quic_retry.h).
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/io/byte_stream.h"
#include "p2p/transport/quic/quic_retry.h"
#include "p2p/transport/quic/quic_session.h"

namespace p2p::quic {

class QuicConnection;

struct Datagram {
  UdpEndpoint destination;
  size_t length = 0;
  uint8_t* data = nullptr;
};

class QuicEndpoint : public std::enable_shared_from_this<QuicEndpoint> {
 public:
  // A new connection at an accepting endpoint: the connection, and the concrete local address the
  // datagram arrived at.
  using Acceptor = std::function<void(std::shared_ptr<QuicConnection>, const UdpEndpoint& local)>;

  static Expected<std::shared_ptr<QuicEndpoint>> bind(const Executor& executor, const UdpEndpoint& address,
                                                     std::shared_ptr<const TlsConfig> tls, Settings settings);
  ~QuicEndpoint();

  const UdpEndpoint& local() const { return local_; }
  const Executor& executor() const { return executor_; }
  bool accepting() const { return static_cast<bool>(acceptor_); }
  // The socket was let go (no listener and no connection left): dials need a new endpoint.
  bool closed() const { return closed_; }
  void accept(Acceptor acceptor);
  void stop_accepting();

  // A client connection from this socket, not yet started.
  Expected<std::shared_ptr<QuicConnection>> connect(const UdpEndpoint& remote, std::optional<PeerId> expected);
  // The local address the system would send from to reach `remote` (the bound port).
  UdpEndpoint local_towards(const UdpEndpoint& remote) const;

  // For connections: their routes, and the socket.
  void add_route(const std::string& id, const std::shared_ptr<QuicConnection>& connection);
  void remove_route(const std::string& id);
  void connection_started();
  void connection_ended();
  // Sends what it can at once; the number sent (the rest waits for writable()).
  size_t send(std::span<const Datagram> datagrams);
  Task<void> writable();
  // Sends bytes that belong to no connection (UDP packets for hole punching, version negotiation).
  void send_raw(const UdpEndpoint& destination, ByteView bytes);
  // Received bytes not read yet on this socket's connections, and the memory holding them.
  Session::Unread unread() const;

 private:
  QuicEndpoint(Executor executor, boost::asio::ip::udp::socket socket, std::shared_ptr<const TlsConfig> tls, Settings settings);
  Task<void> read_loop();
  void dispatch(ByteView datagram, const UdpEndpoint& local, const UdpEndpoint& remote);
  // A buffer of datagrams of `segment` bytes each (the last may be shorter), or one datagram (0).
  void dispatch_run(ByteView run, size_t segment, const UdpEndpoint& local, const UdpEndpoint& remote);
  void release_if_unused();
  // Address validation: true when `datagram` may open a connection now (`proof` set when it proved
  // its address); otherwise it was answered with a Retry or dropped.
  bool admit_initial(ByteView datagram, const UdpEndpoint& remote, std::optional<AddressProof>& proof);
  size_t unproven_handshakes();

  Executor executor_;
  boost::asio::ip::udp::socket socket_;
  UdpEndpoint local_;
  std::shared_ptr<const TlsConfig> tls_;
  Settings settings_;
  Acceptor acceptor_;
  std::map<std::string, std::weak_ptr<QuicConnection>, std::less<>> routes_;
  RetryTokens retry_tokens_;
  std::vector<std::weak_ptr<QuicConnection>> unproven_;  // accepted without a token, handshake running
  size_t connections_ = 0;
  bool segmentation_ = true;  // the kernel cuts runs of datagrams from one buffer list (UDP GSO)
  bool coalescing_ = false;  // the kernel hands over runs of datagrams as one buffer (UDP GRO)
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace p2p::quic
