#pragma once
// An iterative lookup of the peers closest to a key: at most `alpha` requests in flight, always to the
// closest candidates not yet asked; done when the `k` closest candidates that did not fail have all
// answered, or when nobody is left to ask. Candidates past `max_candidates` (the farthest not yet
// asked) are dropped, so a lookup costs bounded memory whatever the answers hold. No I/O.
#include <optional>
#include <vector>

#include "p2p/protocols/kad/routing_table.h"

namespace p2p::kad {

class ClosestPeersQuery {
 public:
  ClosestPeersQuery(Key target, const std::vector<PeerId>& seeds, size_t k, size_t alpha, size_t max_candidates);

  // Peers to ask now (each is then waiting for its answer).
  std::vector<PeerId> next();
  void on_success(const PeerId& peer, const std::vector<PeerId>& closer);
  void on_failure(const PeerId& peer);
  bool finished() const;
  size_t in_flight() const { return in_flight_; }
  // The closest peers that answered, at most k, closest first.
  std::vector<PeerId> result() const;
  const Key& target() const { return target_; }
  bool knows(const PeerId& peer) const;

 private:
  enum class State { NotContacted, Waiting, Succeeded, Failed };
  struct Candidate {
    PeerId peer;
    Distance distance;
    State state = State::NotContacted;
  };
  void add(const PeerId& peer);
  Candidate* find(const PeerId& peer);

  Key target_;
  size_t k_;
  size_t alpha_;
  size_t max_candidates_;
  size_t in_flight_ = 0;
  std::vector<Candidate> candidates_;  // closest first
};

}  // namespace p2p::kad
