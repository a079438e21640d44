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

// Listen addresses, opened in this order: QUIC, TCP, WebSocket.
std::vector<std::string> listen_addresses();

// The gossip member: messages signed with the node's key, strict validation, a 10 s heartbeat and the
// data-only message id; everything else at the stack's defaults. Not yet subscribed to anything.
std::shared_ptr<p2p::gossipsub::GossipsubBehaviour> build_gossipsub(const p2p::Ed25519Keypair& identity);

// The swarm on `executor` with the node's identity: transports (relay client, WebSocket, then DNS over
// TCP and QUIC), behaviours in their fixed order (ping, the given gossipsub, Kademlia with no mode set,
// relay client, DCUtR, then identify with the node's protocol version), idle time-out 30 s, connection
// time-out 10 s. Fails when a transport cannot be created.
p2p::Expected<std::shared_ptr<p2p::Swarm>> build_swarm(const p2p::Executor& executor, const p2p::Ed25519Keypair& identity,
                                                       std::shared_ptr<p2p::gossipsub::GossipsubBehaviour> gossipsub);

}  // namespace quorvane::node
