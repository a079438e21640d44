#pragma once
// A network behaviour: a protocol's logic on top of the swarm (identify, ping, and the ones added
// later). It registers its stream protocols when attached, hears every swarm-level event in the
// order behaviours were added, and reports its own events through Swarm::emit. See src/p2p/README.md.
#include <string_view>
#include <vector>

#include "p2p/swarm/events.h"

namespace p2p {

class Swarm;

class Behaviour {
 public:
  virtual ~Behaviour() = default;
  virtual std::string_view name() const = 0;
  // Called once by Swarm::add_behaviour; the swarm outlives the behaviour.
  virtual void attach(Swarm& swarm) = 0;
  // Every swarm-level event (not behaviour events), before the swarm's owner sees it.
  virtual void on_swarm_event(const SwarmEvent& event) { (void)event; }
  // Addresses this behaviour knows for `peer`, offered when dialling it by id.
  virtual std::vector<Multiaddr> addresses_of_peer(const PeerId& peer) const {
    (void)peer;
    return {};
  }
};

}  // namespace p2p
