#pragma once
// The node task: loads the identity, builds the network, listens, dials the bootstrap list and then
// reports what happens, as plain lines on standard output and as "node-event" events to the page.
// Once started it runs until the process ends; a second start only says so.
#include <atomic>
#include <string>
#include <vector>

#include "bridge/event_sink.h"
#include "p2p/base/bytes.h"
#include "p2p/crypto/peer_id.h"

namespace quorvane::node {

extern std::atomic<bool> NODE_RUNNING;

// Base58 ids of connected peers; when none, the two placeholder lines.
std::vector<std::string> get_connected_peers();

// Spawns the node task on a connection loop and returns at once.
void start_p2p_node(bridge::EventSink& events);

// The mission line for a gossip message: the forwarding peer in its debug form, then the data as
// UTF-8 with invalid sequences replaced.
std::string mission_received_line(const p2p::PeerId& propagation_source, p2p::ByteView data);

}  // namespace quorvane::node
