#pragma once
// QUIC v1: /ip4|ip6/<host>/udp/<port>/quic-v1 with an optional /p2p/. QUIC secures and multiplexes by
// itself (libp2p TLS, QUIC streams), so connections skip the Noise + Yamux upgrade. One UDP socket per
// listener, whose port also carries our dials to peers of its address family (port reuse, as hole
// punching needs); without a listener, dials share one socket per family. DNS names are resolved by
// wrapping it in DnsTransport.
#include <memory>
#include <optional>
#include <vector>

#include "p2p/transport/quic/quic_endpoint.h"
#include "p2p/transport/transport.h"

namespace p2p {

bool is_quic_address(const Multiaddr& address);
std::optional<quic::UdpEndpoint> quic_endpoint(const Multiaddr& address);
Multiaddr quic_multiaddr(const quic::UdpEndpoint& endpoint);

class QuicTransport final : public Transport {
 public:
  // Fails when the TLS certificate cannot be made.
  static Expected<std::unique_ptr<QuicTransport>> create(Executor executor, const Ed25519Keypair& identity,
                                                         quic::Settings settings = {});
  std::string_view name() const override { return "quic"; }
  bool can_dial(const Multiaddr& address) const override;
  bool can_listen(const Multiaddr& address) const override;
  Expected<std::unique_ptr<PendingConnection>> dial(const Multiaddr& address, const DialOptions& options) override;
  Expected<std::shared_ptr<Listener>> listen(const Multiaddr& address, ListenerCallbacks callbacks) override;

  // The socket our dials to `remote` leave from: a listener's when one fits, else a shared one.
  Expected<std::shared_ptr<quic::QuicEndpoint>> endpoint_for(const quic::UdpEndpoint& remote);
  // Received bytes not read yet on its connections, and the memory holding them (what a peer can
  // make us keep: the flow-control credit and little more).
  quic::Session::Unread unread() const;

 private:
  QuicTransport(Executor executor, std::shared_ptr<const quic::TlsConfig> tls, quic::Settings settings)
      : executor_(std::move(executor)), tls_(std::move(tls)), settings_(settings) {}

  Executor executor_;
  std::shared_ptr<const quic::TlsConfig> tls_;
  quic::Settings settings_;
  std::vector<std::weak_ptr<quic::QuicEndpoint>> listening_;
  std::weak_ptr<quic::QuicEndpoint> dial_v4_;
  std::weak_ptr<quic::QuicEndpoint> dial_v6_;
};

}  // namespace p2p
