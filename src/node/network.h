#pragma once
// The node's network on the libp2p stack: its behaviours in their fixed order, its transports and
// swarm settings, and the addresses it listens on.
#include <memory>
#include <string>
#include <vector>

#include "p2p/swarm/swarm.h"

namespace quorvane::node {

inline constexpr const char* kIdentifyProtocolVersion = "/quorvane/desktop/1.0.0";
inline constexpr const char* kMissionTopic = "quorvane-global-missions";

// Listen addresses, opened in this order: QUIC, TCP, WebSocket.
std::vector<std::string> listen_addresses();

// The swarm on `executor` with the node's identity: transports (relay client, WebSocket, then DNS
// over TCP and QUIC), behaviours (ping, relay client, DCUtR, then identify with the node's protocol version), idle time-out 30 s,
// connection time-out 10 s. Fails when a transport cannot be created.
p2p::Expected<std::shared_ptr<p2p::Swarm>> build_swarm(const p2p::Executor& executor, const p2p::Ed25519Keypair& identity);

}  // namespace quorvane::node
