#pragma once
// What the swarm reports, in the order things happen. Behaviours see every swarm-level event before
// the owner does; their own events reach the owner as BehaviourEvent.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/crypto/peer_id.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

using ConnectionId = uint64_t;
using ListenerId = uint64_t;

// How a connection came about: our dial, or a peer's connection to one of our listeners.
struct ConnectedPoint {
  enum class Kind { Dialer, Listener };
  Kind kind = Kind::Dialer;
  Multiaddr address;            // Dialer: the address we dialled
  Multiaddr local_address;      // Listener: our side of the connection
  Multiaddr send_back_address;  // Listener: the peer's side, where it can be reached back

  static ConnectedPoint dialer(Multiaddr address);
  static ConnectedPoint listener(Multiaddr local_address, Multiaddr send_back_address);
  // The dialled address for our dials, the send-back address for the peer's.
  const Multiaddr& remote_address() const { return kind == Kind::Dialer ? address : send_back_address; }
  // Dialer { address: …, role_override: Dialer, port_use: Reuse } or
  // Listener { local_addr: …, send_back_addr: … }
  std::string debug() const;
};

struct ConnectionEstablished {
  PeerId peer;
  ConnectionId connection = 0;
  ConnectedPoint endpoint;
  size_t established = 0;  // connections to this peer, this one included
};

struct ConnectionClosed {
  PeerId peer;
  ConnectionId connection = 0;
  ConnectedPoint endpoint;
  size_t remaining = 0;  // connections to this peer still open
  std::string cause;
};

struct IncomingConnection {
  ConnectionId connection = 0;
  Multiaddr local_address;
  Multiaddr send_back_address;
};

struct IncomingConnectionError {
  ConnectionId connection = 0;
  Multiaddr local_address;
  Multiaddr send_back_address;
  std::string error;
};

struct OutgoingConnectionError {
  ConnectionId connection = 0;
  std::optional<PeerId> peer;
  Multiaddr address;
  std::string error;
};

struct NewListenAddr {
  ListenerId listener = 0;
  Multiaddr address;
};

struct ExpiredListenAddr {
  ListenerId listener = 0;
  Multiaddr address;
};

struct ListenerClosed {
  ListenerId listener = 0;
  std::string reason;
};

// An address at which others can reach us, confirmed (Swarm::add_external_address), or no longer.
struct ExternalAddrConfirmed {
  Multiaddr address;
};
struct ExternalAddrExpired {
  Multiaddr address;
};

// What a peer told us about itself over a connection (identify, asked for or pushed): the protocols
// it speaks and the addresses it listens on. Behaviours that care (which peers speak their protocol)
// learn it here.
struct PeerIdentified {
  PeerId peer;
  ConnectionId connection = 0;
  std::vector<std::string> protocols;
  std::vector<Multiaddr> listen_addresses;
  std::optional<Multiaddr> observed_address;  // where the peer sees us coming from, as it says
};

// An event of one behaviour, named by the behaviour; `event` holds the behaviour's own type.
struct BehaviourEvent {
  std::string behaviour;
  std::any event;
};

using SwarmEvent = std::variant<ConnectionEstablished, ConnectionClosed, IncomingConnection, IncomingConnectionError,
                                OutgoingConnectionError, NewListenAddr, ExpiredListenAddr, ListenerClosed,
                                ExternalAddrConfirmed, ExternalAddrExpired, PeerIdentified, BehaviourEvent>;

}  // namespace p2p
