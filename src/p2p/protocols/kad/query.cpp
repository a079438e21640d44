/*
 * Keeps the state of one iterative lookup, without any I/O. Candidates are sorted by distance to
 * the target; next hands out peers to ask, and the caller reports each one through on_success,
 * which adds the closer peers it named, or on_failure. This repeats until finished, when result
 * gives the closest peers that answered.
 */
#include "p2p/protocols/kad/query.h"

#include <algorithm>

namespace p2p::kad {

ClosestPeersQuery::ClosestPeersQuery(Key target, const std::vector<PeerId>& seeds, size_t k, size_t alpha,
                                     size_t max_candidates)
    : target_(std::move(target)), k_(k), alpha_(std::max<size_t>(alpha, 1)), max_candidates_(std::max(max_candidates, k)) {
  for (const auto& peer : seeds) add(peer);
}

void ClosestPeersQuery::add(const PeerId& peer) {
  if (find(peer) != nullptr) return;
  Candidate candidate{peer, target_.distance(Key::of_peer(peer)), State::NotContacted};
  auto at = std::lower_bound(candidates_.begin(), candidates_.end(), candidate.distance,
                             [](const Candidate& c, const Distance& d) { return c.distance < d; });
  candidates_.insert(at, std::move(candidate));
  if (candidates_.size() <= max_candidates_) return;
  // Over the cap: drop the farthest candidate nobody has asked yet.
  for (auto it = candidates_.rbegin(); it != candidates_.rend(); ++it) {
    if (it->state == State::NotContacted) {
      // base() of a reverse iterator points one element further on, hence the next. The peer just
      // added may be the one dropped. Peers already asked stay, even if that leaves the list over
      // the cap.
      candidates_.erase(std::next(it).base());
      return;
    }
  }
}

ClosestPeersQuery::Candidate* ClosestPeersQuery::find(const PeerId& peer) {
  for (auto& candidate : candidates_) {
    if (candidate.peer == peer) return &candidate;
  }
  return nullptr;
}

bool ClosestPeersQuery::knows(const PeerId& peer) const {
  return std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return c.peer == peer; });
}

// Picks within the k closest peers that have not failed. With k 3, alpha 2 and the states
// succeeded, waiting, not contacted, the third is chosen and both slots are then in use.
std::vector<PeerId> ClosestPeersQuery::next() {
  std::vector<PeerId> chosen;
  size_t usable = 0;
  for (auto& candidate : candidates_) {
    if (in_flight_ >= alpha_ || usable >= k_) break;
    if (candidate.state == State::Failed) continue;
    ++usable;
    if (candidate.state != State::NotContacted) continue;
    candidate.state = State::Waiting;
    ++in_flight_;
    chosen.push_back(candidate.peer);
  }
  return chosen;
}

void ClosestPeersQuery::on_success(const PeerId& peer, const std::vector<PeerId>& closer) {
  Candidate* candidate = find(peer);
  if (candidate == nullptr || candidate->state != State::Waiting) return;
  // Updated before the adds below, since inserting can move the candidates and leave this pointer
  // dangling.
  candidate->state = State::Succeeded;
  --in_flight_;
  for (const auto& other : closer) add(other);
}

void ClosestPeersQuery::on_failure(const PeerId& peer) {
  Candidate* candidate = find(peer);
  if (candidate == nullptr || candidate->state != State::Waiting) return;
  candidate->state = State::Failed;
  --in_flight_;
}

// Done when the k closest peers that have not failed all succeeded, even if farther ones are still
// waiting. With k 2, the states succeeded, failed, succeeded, waiting count as finished.
bool ClosestPeersQuery::finished() const {
  size_t usable = 0;
  for (const auto& candidate : candidates_) {
    if (usable >= k_) break;
    if (candidate.state == State::Failed) continue;
    ++usable;
    if (candidate.state != State::Succeeded) return false;
  }
  return in_flight_ == 0 || usable >= k_;
}

std::vector<PeerId> ClosestPeersQuery::result() const {
  std::vector<PeerId> peers;
  for (const auto& candidate : candidates_) {
    if (peers.size() >= k_) break;
    if (candidate.state == State::Succeeded) peers.push_back(candidate.peer);
  }
  return peers;
}

}  // namespace p2p::kad
