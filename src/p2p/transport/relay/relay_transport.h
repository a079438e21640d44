#pragma once
// Circuit relay v2, client side: dials through a relay (addresses like
// /ip4/…/tcp/…/p2p/<relay>/p2p-circuit/p2p/<peer>). The circuit is a stream on our connection to the
// relay; Noise and Yamux run over it as over TCP. Circuits keep the relay's limits (lifetime, bytes
// per direction) and end when the relay ends them. We make no reservations and never listen on a
// circuit, so the stop protocol refuses every circuit offered to us (NO_RESERVATION): no peer can
// open a relayed connection to us, whoever it says the circuit is from.
//
// Two halves, made together: the transport (first in the dispatch order) and the behaviour, which
// registers the stop protocol and follows our dials to relays.
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "p2p/swarm/swarm.h"
#include "p2p/transport/relay/message.h"
#include "p2p/transport/transport.h"

namespace p2p::relay {

// The relay part and the target of a circuit address; nothing when it is not one.
struct CircuitAddress {
  Multiaddr relay;  // ends with /p2p/<relay>
  PeerId relay_peer;
  std::optional<PeerId> target;
};
std::optional<CircuitAddress> parse_circuit(const Multiaddr& address);

class RelayClient final : public Behaviour, public std::enable_shared_from_this<RelayClient> {
 public:
  std::string_view name() const override { return "relay_client"; }
  void attach(Swarm& swarm) override;
  void on_swarm_event(const SwarmEvent& event) override;

  std::shared_ptr<Swarm> swarm() const { return swarm_ ? swarm_->shared_from_this() : nullptr; }
  // A connection to the relay: one we have (not itself relayed), else a new dial.
  Task<ConnectionId> connection_to(const CircuitAddress& circuit);
  // Circuits offered to us and refused.
  size_t refused_stops() const { return refused_stops_; }

 private:
  Task<void> serve_stop(std::shared_ptr<Stream> stream, ConnectionInfo);

  Swarm* swarm_ = nullptr;
  std::unique_ptr<Signal> changed_;
  std::set<ConnectionId> waiting_;
  std::map<ConnectionId, std::string> failed_;
  size_t refused_stops_ = 0;
};

class RelayTransport final : public Transport {
 public:
  explicit RelayTransport(std::shared_ptr<RelayClient> client) : client_(std::move(client)) {}
  std::string_view name() const override { return "relay"; }
  bool can_dial(const Multiaddr& address) const override { return address.has(protocol_code::kP2pCircuit); }
  bool can_listen(const Multiaddr& address) const override { return address.has(protocol_code::kP2pCircuit); }
  Expected<std::unique_ptr<PendingConnection>> dial(const Multiaddr& address, const DialOptions& options) override;
  Expected<std::shared_ptr<Listener>> listen(const Multiaddr& address, ListenerCallbacks callbacks) override;

 private:
  std::shared_ptr<RelayClient> client_;
};

// Both halves, for one swarm: add the transport first among the transports, the behaviour in its
// place among the behaviours.
std::pair<std::unique_ptr<RelayTransport>, std::shared_ptr<RelayClient>> make_relay_client();

}  // namespace p2p::relay
