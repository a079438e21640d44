#pragma once
// Turns a raw byte stream (TCP, WebSocket, a relayed circuit) into an authenticated, multiplexed
// connection: multistream-select "/noise", the Noise XX handshake, then Yamux, agreed inside the
// handshake when both sides list their muxers and through multistream-select otherwise.
#include <memory>
#include <optional>

#include "p2p/noise/handshake.h"
#include "p2p/swarm/muxed_connection.h"
#include "p2p/yamux/session.h"

namespace p2p {

enum class Side { Dialer, Listener };

class Upgrader {
 public:
  Upgrader(Executor executor, const Ed25519Keypair& identity, yamux::Config yamux_config = {});

  // Throws StreamError (including a peer id other than `expected_peer`).
  Task<AuthenticatedConnection> upgrade(std::unique_ptr<ByteStream> raw, Side side, std::optional<PeerId> expected_peer) const;

  const Executor& executor() const { return executor_; }

 private:
  Executor executor_;
  std::shared_ptr<const noise::Credentials> credentials_;
  yamux::Config yamux_config_;
};

}  // namespace p2p
