#pragma once
// The gossipsub router (v1.0, v1.1 and v1.2's IDONTWANT) as a state machine without I/O: it takes
// peers coming and going, received RPCs, heartbeats and the local subscribe/publish calls, each with
// the current time, and leaves behind what to send to whom, the messages to deliver locally and the
// peers to dial. The behaviour in gossipsub.h connects it to the swarm.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"
#include "p2p/multiaddr/multiaddr.h"
#include "p2p/protocols/gossipsub/caches.h"
#include "p2p/protocols/gossipsub/rpc.h"
#include "p2p/protocols/gossipsub/score.h"

namespace p2p::gossipsub {

inline constexpr std::string_view kProtocolV12 = "/meshsub/1.2.0";
inline constexpr std::string_view kProtocolV11 = "/meshsub/1.1.0";
inline constexpr std::string_view kProtocolV10 = "/meshsub/1.0.0";

enum class PeerKind { Unknown, NotSupported, V10, V11, V12 };
PeerKind kind_of_protocol(std::string_view protocol);

// StrictSign: messages carry source, sequence number and signature, and only such messages are
// accepted. StrictNoSign: none of those, and messages carrying them are refused.
enum class SignaturePolicy { StrictSign, StrictNoSign };

using MessageIdFn = std::function<MessageId(const Message&)>;
// The default id: the source's bytes followed by the sequence number's bytes.
MessageId default_message_id(const Message& message);

struct Config {
  size_t mesh_n = 6;             // D
  size_t mesh_n_low = 5;         // D_lo
  size_t mesh_n_high = 12;       // D_hi
  size_t mesh_outbound_min = 2;  // D_out
  size_t retain_scores = 4;      // D_score
  size_t gossip_lazy = 6;        // D_lazy
  double gossip_factor = 0.25;
  Clock::duration heartbeat_interval = std::chrono::seconds(1);
  Clock::duration heartbeat_initial_delay = std::chrono::seconds(5);
  size_t history_length = 5;
  size_t history_gossip = 3;
  Clock::duration seen_ttl = std::chrono::minutes(2);
  size_t max_seen_ids = 262144;
  size_t max_cached_messages = 65536;
  size_t max_cached_bytes = 64 * 1024 * 1024;
  Clock::duration prune_backoff = std::chrono::minutes(1);
  Clock::duration unsubscribe_backoff = std::chrono::seconds(10);
  Clock::duration max_backoff = std::chrono::hours(1);  // a peer's PRUNE cannot ask for longer
  Clock::duration graft_flood_threshold = std::chrono::seconds(10);
  uint32_t backoff_slack = 1;  // heartbeats
  bool do_px = false;
  size_t prune_peers = 16;
  uint32_t gossip_retransmission = 3;
  size_t max_ihave_length = 5000;   // ids asked of one peer per heartbeat
  size_t max_ihave_messages = 10;   // IHAVE messages heeded from one peer per heartbeat
  size_t max_iwant_ids = 5000;      // IWANT ids served to one peer per heartbeat
  Clock::duration iwant_followup_time = std::chrono::seconds(3);
  size_t max_idontwant_ids = 1000;  // IDONTWANT ids heeded from one peer per heartbeat
  Clock::duration idontwant_ttl = std::chrono::seconds(3);
  size_t idontwant_message_size_threshold = 1000;
  size_t max_transmit_size = 65536;  // one RPC on the wire
  size_t max_send_queue_bytes = 4 * 1024 * 1024;  // forwarded data waiting for one peer
  // Control and subscriptions waiting for one peer. Past it IHAVE and IDONTWANT are dropped; anything
  // else past it drops the peer (its connections are closed).
  size_t max_control_queue_bytes = 1024 * 1024;
  size_t max_topics_per_peer = 256;
  size_t max_topic_bytes = 1024;  // longer topic names in a peer's subscriptions are not kept
  uint32_t opportunistic_graft_ticks = 60;
  size_t opportunistic_graft_peers = 2;
  SignaturePolicy signature_policy = SignaturePolicy::StrictSign;
  MessageIdFn message_id = default_message_id;
  ScoreParams score;
  ScoreThresholds thresholds;
};

// What the router hands the application.
struct Delivery {
  MessageId id;
  PeerId propagation_source;
  Message message;
};
struct SubscriptionChange {
  PeerId peer;
  TopicId topic;
  bool subscribed = false;
};
struct Rejection {
  PeerId peer;
  std::string reason;
};
struct DialRequest {
  PeerId peer;
  std::vector<Multiaddr> addresses;
};

class Router {
 public:
  Router(Config config, PeerId local, std::optional<Ed25519Keypair> signer, uint64_t seed);

  // Peers. `outbound`: we dialled the first connection. `ip`: its remote IP, when it has one.
  void add_peer(const PeerId& peer, bool outbound, const std::optional<std::string>& ip, TimePoint now);
  void remove_peer(const PeerId& peer, TimePoint now);
  // What the peer speaks: learnt from its inbound stream, or (`negotiated`) from ours, which decides.
  void set_peer_kind(const PeerId& peer, PeerKind kind, bool negotiated = false);
  bool has_peer(const PeerId& peer) const { return peers_.contains(peer); }

  void handle_rpc(const PeerId& from, Rpc rpc, TimePoint now);
  // An RPC that could not be decoded, or was over the size limit.
  void handle_malformed(const PeerId& from, const std::string& reason);
  void heartbeat(TimePoint now);

  bool subscribe(const TopicId& topic, TimePoint now);
  bool unsubscribe(const TopicId& topic, TimePoint now);
  // Signs (under StrictSign) and sends to every scored-enough peer of the topic.
  Expected<MessageId> publish(const TopicId& topic, ByteView data, TimePoint now);

  // Output. Bytes to write to a peer: control first, then messages, as whole length-prefixed frames.
  struct Outbox {
    Bytes priority;
    Bytes normal;
    bool empty() const { return priority.empty() && normal.empty(); }
  };
  Outbox take_output(const PeerId& peer);
  // Bytes waiting in every peer's outbox.
  size_t queued_bytes() const;
  // Control and subscription bytes waiting for one peer.
  size_t queued_control_bytes(const PeerId& peer) const;
  // Peers with output waiting or whose mesh membership changed since the last call.
  std::vector<PeerId> take_dirty();
  std::vector<Delivery> take_deliveries() { return std::exchange(deliveries_, {}); }
  std::vector<SubscriptionChange> take_subscription_changes() { return std::exchange(subscription_changes_, {}); }
  std::vector<Rejection> take_rejections() { return std::exchange(rejections_, {}); }
  std::vector<DialRequest> take_dial_requests() { return std::exchange(dial_requests_, {}); }
  // Peers to disconnect: they let their control queue overflow.
  std::vector<PeerId> take_disconnects() { return std::exchange(disconnects_, {}); }

  // Inspection.
  bool in_any_mesh(const PeerId& peer) const;
  std::vector<PeerId> mesh_peers(const TopicId& topic) const;
  std::vector<PeerId> topic_peers(const TopicId& topic) const;
  bool is_backing_off(const TopicId& topic, const PeerId& peer, TimePoint now) const;
  double score(const PeerId& peer, TimePoint now) const { return score_.score(peer, now); }
  PeerScore& peer_score() { return score_; }
  const std::set<TopicId>& subscriptions() const { return subscriptions_; }
  size_t seen_size() const { return seen_.size(); }
  size_t cache_size() const { return cache_.size(); }
  size_t pending_promises() const;
  struct Counters {
    uint64_t delivered = 0;
    uint64_t duplicates = 0;
    uint64_t rejected = 0;
    uint64_t forwarded = 0;
    uint64_t dropped_sends = 0;
    uint64_t dropped_control = 0;  // IHAVE / IDONTWANT past a peer's control queue cap
    uint64_t dropped_peers = 0;    // peers disconnected for overflowing it otherwise
    uint64_t ignored_graylisted = 0;
    uint64_t ignored_control = 0;
  };
  const Counters& counters() const { return counters_; }
  const Config& config() const { return config_; }

 private:
  struct PeerState {
    PeerKind kind = PeerKind::Unknown;
    bool outbound = false;
    std::optional<std::string> ip;
    std::set<TopicId> topics;
    Outbox outbox;
    bool disconnecting = false;  // its control queue overflowed: nothing more is queued for it
    // Per heartbeat.
    size_t ihave_heeded = 0;
    size_t iwant_asked = 0;
    size_t iwant_served = 0;
    size_t idontwant_heeded = 0;
    std::unordered_map<MessageId, TimePoint> dont_send;
  };

  bool supports_mesh(const PeerState& peer) const {
    return peer.kind == PeerKind::V10 || peer.kind == PeerKind::V11 || peer.kind == PeerKind::V12;
  }
  void handle_message(const PeerId& from, ReceivedMessage received, TimePoint now);
  std::optional<std::string> validate(const Message& message) const;
  void handle_ihave(const PeerId& from, PeerState& peer, const std::vector<ControlIHave>& ihaves, TimePoint now);
  void handle_iwant(const PeerId& from, PeerState& peer, const std::vector<ControlIWant>& iwants, TimePoint now);
  void handle_graft(const PeerId& from, PeerState& peer, const std::vector<ControlGraft>& grafts, TimePoint now);
  void handle_prune(const PeerId& from, const std::vector<ControlPrune>& prunes, TimePoint now);
  void handle_idontwant(PeerState& peer, const std::vector<ControlIDontWant>& idontwants, TimePoint now);
  void handle_px(const std::vector<PeerInfo>& peers);

  void graft_peer(const TopicId& topic, const PeerId& peer, TimePoint now);
  void prune_peer(const TopicId& topic, const PeerId& peer, Clock::duration backoff, bool px, TimePoint now);
  ControlPrune make_prune(const TopicId& topic, const PeerId& to, Clock::duration backoff, bool px, TimePoint now);
  void add_backoff(const TopicId& topic, const PeerId& peer, Clock::duration backoff, TimePoint now);
  void mesh_maintenance(const TopicId& topic, TimePoint now);
  void emit_gossip(TimePoint now);
  void send_control(const PeerId& peer, ControlMessage control);
  void send_subscriptions(const PeerId& peer, std::vector<SubOpts> subscriptions);
  void queue_control(const PeerId& peer, const Bytes& rpc, bool droppable);
  void send_message(const PeerId& peer, const Bytes& raw_message_rpc_frame);
  void mark_dirty(const PeerId& peer) { dirty_.insert(peer); }
  std::vector<PeerId> candidates(const TopicId& topic, TimePoint now, const std::function<bool(const PeerId&, const PeerState&)>& also);

  Config config_;
  PeerId local_;
  std::optional<Ed25519Keypair> signer_;
  std::mt19937_64 random_;
  uint64_t next_seqno_;
  uint64_t heartbeat_ticks_ = 0;

  std::unordered_map<PeerId, PeerState> peers_;
  std::set<TopicId> subscriptions_;
  std::map<TopicId, std::set<PeerId>> topic_peers_;
  std::map<TopicId, std::set<PeerId>> mesh_;
  std::map<TopicId, std::map<PeerId, TimePoint>> backoff_;
  MessageCache cache_;
  SeenCache seen_;
  PeerScore score_;
  // IWANT promises: for a requested id, the peers that advertised it and until when it is due.
  std::unordered_map<MessageId, std::map<PeerId, TimePoint>> promises_;
  std::set<PeerId> dirty_;
  std::vector<Delivery> deliveries_;
  std::vector<SubscriptionChange> subscription_changes_;
  std::vector<Rejection> rejections_;
  std::vector<DialRequest> dial_requests_;
  std::vector<PeerId> disconnects_;
  Counters counters_;
};

}  // namespace p2p::gossipsub
