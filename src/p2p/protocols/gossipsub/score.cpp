/*
 * Turns what peers do into counters and the counters into one number per peer. Grafts, prunes,
 * deliveries, rejections and penalties change the records in `peers_`. `score` reads them and
 * computes the weighted sum afresh on each call, while `refresh` fades them and drops expired
 * records. `add_peer` has to come first, because counters and settings for an unknown peer are
 * ignored and its score is 0. `deliver_message` must precede `duplicate_message` for the same id,
 * since duplicates are credited only against a tracked delivery.
 */
#include "p2p/protocols/gossipsub/score.h"

#include <algorithm>

namespace p2p::gossipsub {

const TopicScoreParams* PeerScore::topic_params(const TopicId& topic) const {
  auto it = params_.topics.find(topic);
  if (it != params_.topics.end()) return &it->second;
  return params_.default_topic ? &*params_.default_topic : nullptr;
}

// Null means the topic is not scored or the peer is unknown. Otherwise the entry is created with
// zero counters on first use, and a non-null result guarantees that `topic_params` is non-null for
// the same topic, which the callers rely on when they dereference it.
PeerScore::TopicStats* PeerScore::topic_stats(const PeerId& peer, const TopicId& topic) {
  if (topic_params(topic) == nullptr) return nullptr;
  auto it = peers_.find(peer);
  if (it == peers_.end()) return nullptr;
  return &it->second.topics[topic];
}

void PeerScore::add_peer(const PeerId& peer) {
  // An existing record is left as it is, so a returning peer resumes with its old counters. Its
  // addresses were cleared on removal and have to be added again.
  auto [it, inserted] = peers_.try_emplace(peer);
  it->second.connected = true;
  (void)inserted;
}

void PeerScore::remove_peer(const PeerId& peer, TimePoint now) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  // A departed peer must stop counting towards the colocation of others on the same address. Empty
  // sets are erased so that the index holds only addresses in use.
  for (const auto& ip : it->second.ips) {
    auto peers = peers_by_ip_.find(ip);
    if (peers == peers_by_ip_.end()) continue;
    peers->second.erase(peer);
    if (peers->second.empty()) peers_by_ip_.erase(peers);
  }
  it->second.ips.clear();
  // Kept for a while, so that a peer cannot wash a bad record clean by reconnecting.
  const size_t retained = static_cast<size_t>(std::count_if(peers_.begin(), peers_.end(), [](const auto& entry) { return !entry.second.connected; }));
  // A connected peer is not yet in this count, as its flag is cleared further down. With the
  // default limit, 10000 records already retained mean that this one is dropped at once.
  if (retained >= params_.max_retained_peers) {
    peers_.erase(it);
    return;
  }
  it->second.connected = false;
  it->second.expires = now + params_.retain_score;
  for (auto& [topic, stats] : it->second.topics) {
    // Leaving the mesh by disconnecting counts as a prune, with its delivery deficit.
    if (!stats.in_mesh) continue;
    const TopicScoreParams* topic_settings = topic_params(topic);
    if (topic_settings != nullptr) {
      // The deficit must be taken before `in_mesh` is cleared, because `mesh_deficit` returns 0
      // for a peer outside the mesh.
      const double deficit = mesh_deficit(stats, *topic_settings, now);
      stats.mesh_failure_penalty += deficit * deficit;
    }
    stats.in_mesh = false;
  }
}

void PeerScore::add_ip(const PeerId& peer, const std::string& ip) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  it->second.ips.insert(ip);
  peers_by_ip_[ip].insert(peer);
}

void PeerScore::remove_ip(const PeerId& peer, const std::string& ip) {
  auto it = peers_.find(peer);
  if (it != peers_.end()) it->second.ips.erase(ip);
  auto peers = peers_by_ip_.find(ip);
  if (peers == peers_by_ip_.end()) return;
  peers->second.erase(peer);
  if (peers->second.empty()) peers_by_ip_.erase(peers);
}

void PeerScore::set_application_score(const PeerId& peer, double score) {
  auto it = peers_.find(peer);
  if (it != peers_.end()) it->second.application_score = score;
}

void PeerScore::add_penalty(const PeerId& peer, double count) {
  auto it = peers_.find(peer);
  if (it != peers_.end()) it->second.behaviour_penalty += count;
}

void PeerScore::graft(const PeerId& peer, const TopicId& topic, TimePoint now) {
  TopicStats* stats = topic_stats(peer, topic);
  if (stats == nullptr) return;
  stats->in_mesh = true;
  stats->graft_time = now;
  // Each stay in the mesh is measured from zero, and the new graft time restarts the activation
  // period during which no deficit is charged.
  stats->mesh_message_deliveries = 0;
}

void PeerScore::prune(const PeerId& peer, const TopicId& topic, TimePoint now) {
  TopicStats* stats = topic_stats(peer, topic);
  if (stats == nullptr || !stats->in_mesh) return;
  const TopicScoreParams& params = *topic_params(topic);
  const double deficit = mesh_deficit(*stats, params, now);
  // The live deficit ends with the mesh membership, so its square is saved in a counter that
  // outlasts it: threshold 20 with 15 deliveries gives a deficit of 5 and adds 25.
  stats->mesh_failure_penalty += deficit * deficit;
  stats->in_mesh = false;
}

double PeerScore::mesh_deficit(const TopicStats& stats, const TopicScoreParams& params, TimePoint now) const {
  if (params.mesh_message_deliveries_weight == 0.0 || !stats.in_mesh) return 0.0;
  if (now - stats.graft_time < params.mesh_message_deliveries_activation) return 0.0;
  if (stats.mesh_message_deliveries >= params.mesh_message_deliveries_threshold) return 0.0;
  return params.mesh_message_deliveries_threshold - stats.mesh_message_deliveries;
}

void PeerScore::deliver_message(const PeerId& peer, const MessageId& id, const TopicId& topic, TimePoint now) {
  if (TopicStats* stats = topic_stats(peer, topic)) {
    const TopicScoreParams& params = *topic_params(topic);
    stats->first_message_deliveries =
        std::min(stats->first_message_deliveries + 1, params.first_message_deliveries_cap);
    if (stats->in_mesh) {
      stats->mesh_message_deliveries = std::min(stats->mesh_message_deliveries + 1, params.mesh_message_deliveries_cap);
    }
  }
  // With a limit of 0 nothing is tracked, so `duplicate_message` never finds an id and gives no
  // credit.
  if (params_.max_tracked_deliveries == 0) return;
  // The queue is in order of arrival, so the front is the oldest. Entries go until there is room
  // for one more and the front is less than two minutes old.
  while (!delivery_order_.empty() &&
         (deliveries_.size() >= params_.max_tracked_deliveries || delivery_order_.front().second + std::chrono::minutes(2) <= now)) {
    deliveries_.erase(delivery_order_.front().first);
    delivery_order_.pop_front();
  }
  auto [it, inserted] = deliveries_.try_emplace(id);
  // An id still tracked keeps its first time and gets no second queue entry. The eviction above
  // needs this pairing of one queue entry per tracked id.
  if (!inserted) return;
  it->second.first_seen = now;
  it->second.peers.insert(peer);
  delivery_order_.emplace_back(id, now);
}

void PeerScore::duplicate_message(const PeerId& peer, const MessageId& id, const TopicId& topic, TimePoint now) {
  auto delivery = deliveries_.find(id);
  if (delivery == deliveries_.end()) return;
  // The first deliverer is already in the set, so its own repeats earn nothing here.
  if (!delivery->second.peers.insert(peer).second) return;  // each peer counts once per message
  TopicStats* stats = topic_stats(peer, topic);
  if (stats == nullptr || !stats->in_mesh) return;
  const TopicScoreParams& params = *topic_params(topic);
  // Only copies arriving close behind the first count as mesh deliveries: with the default window,
  // one 10 ms later counts and one 11 ms later does not.
  if (now - delivery->second.first_seen > params.mesh_message_deliveries_window) return;
  stats->mesh_message_deliveries = std::min(stats->mesh_message_deliveries + 1, params.mesh_message_deliveries_cap);
}

void PeerScore::reject_message(const PeerId& peer, const TopicId& topic) {
  if (TopicStats* stats = topic_stats(peer, topic)) stats->invalid_message_deliveries += 1;
}

double PeerScore::score(const PeerId& peer, TimePoint now) const {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return 0.0;
  const PeerStats& stats = it->second;
  double topics = 0.0;
  for (const auto& [topic, topic_stats] : stats.topics) {
    const TopicScoreParams* params = topic_params(topic);
    if (params == nullptr) continue;
    double value = 0.0;
    // Time in mesh is worked out from the graft time and not stored, so it needs no decay. Quanta
    // may be fractional: 90.5 seconds at a one-second quantum gives 90.5, up to the cap.
    if (topic_stats.in_mesh && params->time_in_mesh_weight != 0.0) {
      const double quanta = std::chrono::duration<double>(now - topic_stats.graft_time).count() /
                            std::chrono::duration<double>(params->time_in_mesh_quantum).count();
      value += params->time_in_mesh_weight * std::min(quanta, params->time_in_mesh_cap);
    }
    value += params->first_message_deliveries_weight * topic_stats.first_message_deliveries;
    const double deficit = mesh_deficit(topic_stats, *params, now);
    value += params->mesh_message_deliveries_weight * deficit * deficit;
    value += params->mesh_failure_penalty_weight * topic_stats.mesh_failure_penalty;
    // Squared, so repeated offences weigh more than in proportion: at the default weight of -10,
    // one invalid message costs 10 and three cost 90, before the topic weight.
    value += params->invalid_message_deliveries_weight * topic_stats.invalid_message_deliveries *
             topic_stats.invalid_message_deliveries;
    topics += params->topic_weight * value;
  }
  // The cap limits only from above; a negative topic sum passes through whole.
  if (params_.topic_score_cap > 0.0) topics = std::min(topics, params_.topic_score_cap);
  double total = topics + params_.app_specific_weight * stats.application_score;
  for (const auto& ip : stats.ips) {
    if (params_.ip_colocation_whitelist.contains(ip)) continue;
    auto peers = peers_by_ip_.find(ip);
    if (peers == peers_by_ip_.end()) continue;
    const size_t count = peers->second.size();
    // The count includes this peer. The comparison also keeps the unsigned subtraction from
    // wrapping. By default, 13 peers on one address give a surplus of 3, which costs each of them
    // 45.
    if (count > params_.ip_colocation_factor_threshold) {
      const double surplus = static_cast<double>(count - params_.ip_colocation_factor_threshold);
      total += params_.ip_colocation_factor_weight * surplus * surplus;
    }
  }
  if (stats.behaviour_penalty > params_.behaviour_penalty_threshold) {
    const double excess = stats.behaviour_penalty - params_.behaviour_penalty_threshold;
    total += params_.behaviour_penalty_weight * excess * excess;
  }
  return total;
}

void PeerScore::decay_once() {
  // Multiplying alone would never quite reach zero, so small values are cut off. At a factor of
  // 0.926 a counter of 1 first drops below 0.01 on the 60th step and becomes 0.
  auto decay = [this](double& value, double factor) {
    value *= factor;
    if (value < params_.decay_to_zero) value = 0;
  };
  // Disconnected peers that are still retained fade as well. `application_score` does not decay;
  // it stays until it is set again.
  for (auto& [peer, stats] : peers_) {
    for (auto& [topic, topic_stats] : stats.topics) {
      const TopicScoreParams* params = topic_params(topic);
      if (params == nullptr) continue;
      decay(topic_stats.first_message_deliveries, params->first_message_deliveries_decay);
      decay(topic_stats.mesh_message_deliveries, params->mesh_message_deliveries_decay);
      decay(topic_stats.mesh_failure_penalty, params->mesh_failure_penalty_decay);
      decay(topic_stats.invalid_message_deliveries, params->invalid_message_deliveries_decay);
    }
    decay(stats.behaviour_penalty, params_.behaviour_penalty_decay);
  }
}

void PeerScore::refresh(TimePoint now) {
  // The first call only starts the clock, so no decay is applied for the time before it.
  if (!last_decay_) last_decay_ = now;
  // At most a bounded number of steps: after a long pause everything has faded anyway.
  for (int steps = 0; now - *last_decay_ >= params_.decay_interval && steps < 1000; ++steps) {
    // The clock advances by whole intervals, so the remainder carries over: 2.7 seconds at a
    // one-second interval gives two steps and leaves 0.7 for the next call.
    decay_once();
    *last_decay_ += params_.decay_interval;
  }
  // Still being behind means the step limit was reached. The rest of the backlog is skipped, or
  // later calls would go on working it off.
  if (now - *last_decay_ >= params_.decay_interval) last_decay_ = now;
  std::erase_if(peers_, [now](const auto& entry) { return !entry.second.connected && entry.second.expires <= now; });
}

}  // namespace p2p::gossipsub
