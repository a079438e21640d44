#pragma once
// WebSocket: /ip4|ip6|dns|dns4|dns6/<host>/tcp/<port>/ws. Each binary message carries stream bytes;
// connections are upgraded with Noise and Yamux. The WebSocket handshake of an incoming connection
// runs inside the connection time-out. The secure variant (/wss) is not offered.
#include <memory>

#include "p2p/swarm/upgrader.h"
#include "p2p/transport/transport.h"

namespace p2p {

class WebSocketTransport final : public Transport {
 public:
  explicit WebSocketTransport(std::shared_ptr<const Upgrader> upgrader) : upgrader_(std::move(upgrader)) {}
  std::string_view name() const override { return "websocket"; }
  bool can_dial(const Multiaddr& address) const override;
  bool can_listen(const Multiaddr& address) const override;
  Expected<std::unique_ptr<PendingConnection>> dial(const Multiaddr& address, const DialOptions& options) override;
  Expected<std::shared_ptr<Listener>> listen(const Multiaddr& address, ListenerCallbacks callbacks) override;

 private:
  std::shared_ptr<const Upgrader> upgrader_;
};

}  // namespace p2p
