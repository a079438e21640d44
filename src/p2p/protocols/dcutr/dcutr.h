#pragma once
// Direct connection upgrade through relay ("/libp2p/dcutr"). A peer that accepted our relayed
// connection sends CONNECT with its addresses; we answer CONNECT with ours, wait for its SYNC, then
// dial its addresses at once while it dials ours (a TCP simultaneous open through the port our
// listener uses, or QUIC from the listening socket). The direct connection that results is an
// ordinary connection; the peer closes the relayed one.
//
// We only answer, and only on relayed connections we dialled ourselves: starting an upgrade is the
// job of the side that accepted the relayed connection, and we never accept one (we hold no
// reservations at relays). What a peer asks us to dial is its choice, so each exchange dials at most
// a few of its addresses, and only public IP ones unless the configuration allows others.
#include <optional>
#include <string>
#include <vector>

#include "p2p/swarm/behaviour.h"
#include "p2p/swarm/swarm.h"

namespace p2p::dcutr {

inline constexpr std::string_view kProtocol = "/libp2p/dcutr";
inline constexpr size_t kMaxMessage = 4096;
inline constexpr uint64_t kConnect = 100;
inline constexpr uint64_t kSync = 300;

struct HolePunch {
  uint64_t type = 0;
  std::vector<Multiaddr> addresses;  // the ones that parse; others are skipped
};
Bytes encode(const HolePunch& message);
Expected<HolePunch> decode(ByteView bytes);

struct Config {
  size_t max_dials = 4;            // of the peer's addresses, per exchange
  bool dial_non_public = false;    // loopback and private addresses too (tests on one machine)
};

// What we dial of the addresses a peer offered: IP addresses only (no names to resolve), none through
// a relay, none of another peer, public ones unless allowed, no repeats, at most `max_dials`; each
// ends with the peer's id.
std::vector<Multiaddr> addresses_to_dial(const std::vector<Multiaddr>& offered, const PeerId& peer, const Config& config);

// BehaviourEvent::behaviour is "dcutr".
struct Event {
  PeerId peer;
  ConnectionId relayed = 0;
  std::vector<Multiaddr> dialled;  // the peer's addresses we dialled after its SYNC
  // Why some of those dials could not leave from our listening port (they went out all the same).
  std::vector<std::string> port_reuse_unavailable;
  std::string error;               // set when the exchange failed
};

// The addresses we offer in CONNECT: our listen addresses, confirmed external ones, and, behind a
// NAT that keeps ports, each listen address with the host part replaced by an address peers saw us
// come from (the NAT's public side).
std::vector<Multiaddr> offered_addresses(const std::vector<Multiaddr>& listening, const std::vector<Multiaddr>& external,
                                         const std::vector<Component>& observed_hosts);

class DcutrBehaviour final : public Behaviour, public std::enable_shared_from_this<DcutrBehaviour> {
 public:
  static constexpr size_t kMaxObservedHosts = 8;

  explicit DcutrBehaviour(Config config = {}) : config_(config) {}
  std::string_view name() const override { return "dcutr"; }
  void attach(Swarm& swarm) override;
  void on_swarm_event(const SwarmEvent& event) override;

 private:
  Task<void> answer(std::shared_ptr<Stream> stream, ConnectionInfo connection);
  Config config_;
  Swarm* swarm_ = nullptr;
  std::vector<Component> observed_hosts_;  // most recent first
};

}  // namespace p2p::dcutr
