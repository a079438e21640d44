#pragma once
// Peer scoring (gossipsub v1.1): a locally computed score per peer from its behaviour in scored
// topics (time in mesh, first and mesh message deliveries, mesh delivery failures, invalid messages)
// and overall (application score, IP colocation, behavioural penalties). Counters decay at an
// interval; the score of a peer that disconnects is kept for a while so that reconnecting does not
// wash it clean. Pure state, time given by the caller.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "p2p/crypto/peer_id.h"
#include "p2p/protocols/gossipsub/caches.h"

namespace p2p::gossipsub {

struct TopicScoreParams {
  double topic_weight = 1.0;
  // P1: time in mesh.
  double time_in_mesh_weight = 0.0;
  Clock::duration time_in_mesh_quantum = std::chrono::seconds(1);
  double time_in_mesh_cap = 3600.0;
  // P2: first message deliveries.
  double first_message_deliveries_weight = 0.0;
  double first_message_deliveries_decay = 0.5;
  double first_message_deliveries_cap = 2000.0;
  // P3: mesh message delivery rate (weight 0 turns it off; a quiet topic would otherwise punish
  // every mesh peer).
  double mesh_message_deliveries_weight = 0.0;
  double mesh_message_deliveries_decay = 0.5;
  double mesh_message_deliveries_threshold = 1.0;
  double mesh_message_deliveries_cap = 100.0;
  Clock::duration mesh_message_deliveries_activation = std::chrono::seconds(5);
  Clock::duration mesh_message_deliveries_window = std::chrono::milliseconds(10);
  // P3b: mesh delivery failures.
  double mesh_failure_penalty_weight = 0.0;
  double mesh_failure_penalty_decay = 0.5;
  // P4: invalid messages.
  double invalid_message_deliveries_weight = -10.0;
  double invalid_message_deliveries_decay = 0.926;  // about a minute to fade at a one-second interval
};

struct ScoreParams {
  std::map<TopicId, TopicScoreParams> topics;
  // For topics without their own entry; unset means such topics do not count.
  std::optional<TopicScoreParams> default_topic = TopicScoreParams{};
  double topic_score_cap = 0.0;  // 0: no cap on the positive topic contribution
  double app_specific_weight = 1.0;
  double ip_colocation_factor_weight = -5.0;
  size_t ip_colocation_factor_threshold = 10;
  std::set<std::string> ip_colocation_whitelist;
  double behaviour_penalty_weight = -10.0;
  double behaviour_penalty_threshold = 0.0;
  double behaviour_penalty_decay = 0.926;
  Clock::duration decay_interval = std::chrono::seconds(1);
  double decay_to_zero = 0.01;
  Clock::duration retain_score = std::chrono::hours(1);
  size_t max_retained_peers = 10000;
  size_t max_tracked_deliveries = 65536;
};

struct ScoreThresholds {
  double gossip = -10.0;
  double publish = -50.0;
  double graylist = -80.0;
  double accept_px = 10.0;
  double opportunistic_graft = 20.0;
};

class PeerScore {
 public:
  explicit PeerScore(ScoreParams params) : params_(std::move(params)) {}

  void add_peer(const PeerId& peer);
  void remove_peer(const PeerId& peer, TimePoint now);  // keeps the record for `retain_score`
  void add_ip(const PeerId& peer, const std::string& ip);
  void remove_ip(const PeerId& peer, const std::string& ip);
  void set_application_score(const PeerId& peer, double score);
  void add_penalty(const PeerId& peer, double count);

  void graft(const PeerId& peer, const TopicId& topic, TimePoint now);
  void prune(const PeerId& peer, const TopicId& topic, TimePoint now);
  // A valid message seen for the first time, from `peer`.
  void deliver_message(const PeerId& peer, const MessageId& id, const TopicId& topic, TimePoint now);
  // The same message again from `peer`.
  void duplicate_message(const PeerId& peer, const MessageId& id, const TopicId& topic, TimePoint now);
  // A message that failed validation.
  void reject_message(const PeerId& peer, const TopicId& topic);

  double score(const PeerId& peer, TimePoint now) const;
  // Applies the decays due since the last call, and forgets expired retained peers.
  void refresh(TimePoint now);

 private:
  struct TopicStats {
    bool in_mesh = false;
    TimePoint graft_time{};
    double first_message_deliveries = 0;
    double mesh_message_deliveries = 0;
    double mesh_failure_penalty = 0;
    double invalid_message_deliveries = 0;
  };
  struct PeerStats {
    bool connected = true;
    TimePoint expires{};
    std::map<TopicId, TopicStats> topics;
    std::set<std::string> ips;
    double behaviour_penalty = 0;
    double application_score = 0;
  };
  struct Delivery {
    TimePoint first_seen{};
    std::set<PeerId> peers;
  };

  const TopicScoreParams* topic_params(const TopicId& topic) const;
  TopicStats* topic_stats(const PeerId& peer, const TopicId& topic);
  double mesh_deficit(const TopicStats& stats, const TopicScoreParams& params, TimePoint now) const;
  void decay_once();

  ScoreParams params_;
  std::unordered_map<PeerId, PeerStats> peers_;
  std::map<std::string, std::set<PeerId>> peers_by_ip_;
  std::unordered_map<MessageId, Delivery> deliveries_;
  std::deque<std::pair<MessageId, TimePoint>> delivery_order_;
  std::optional<TimePoint> last_decay_;
};

}  // namespace p2p::gossipsub
