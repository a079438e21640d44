#pragma once
// The node's network on the libp2p stack: its behaviours in their fixed order, its transports and
// swarm settings, and the addresses it listens on.
#include <memory>
#include <string>
#include <vector>

#include "p2p/protocols/gossipsub/gossipsub.h"
#include "p2p/swarm/swarm.h"

namespace quorvane::node {

inline constexpr const char* kIdentifyProtocolVersion = "/quorvane/desktop/1.0.0";
inline constexpr const char* kMissionTopic = "quorvane-global-missions";

// Listen addresses, opened in this order. QUIC ("/ip4/0.0.0.0/udp/0/quic-v1", first in the list) joins
// when the QUIC transport does.
std::vector<std::string> listen_addresses();

// The gossip member: messages signed with the node's key, strict validation, a 10 s heartbeat and the
// data-only message id; everything else at the stack's defaults. Not yet subscribed to anything.
std::shared_ptr<p2p::gossipsub::GossipsubBehaviour> build_gossipsub(const p2p::Ed25519Keypair& identity);

// The swarm on `executor` with the node's identity: transports (WebSocket, then DNS over TCP),
// behaviours in their fixed order (ping, the given gossipsub, Kademlia with no mode set, identify with
// the node's protocol version), idle time-out 30 s, connection time-out 10 s.
std::shared_ptr<p2p::Swarm> build_swarm(const p2p::Executor& executor, const p2p::Ed25519Keypair& identity,
                                        std::shared_ptr<p2p::gossipsub::GossipsubBehaviour> gossipsub);

}  // namespace quorvane::node
