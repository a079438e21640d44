#pragma once
// Kademlia ("/ipfs/kad/1.0.0") on the swarm: the routing table fills with connected peers that say
// (through identify) that they serve the DHT, iterative lookups find the peers closest to a key, and a
// bootstrap refreshes the table once peers are known and then at an interval.
//
// Mode: a server answers DHT requests and says so to its peers; a client only asks. Unless a mode is
// set, the node is a client until the swarm has a confirmed external address, and a server while it
// has one.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "p2p/protocols/kad/message.h"
#include "p2p/protocols/kad/query.h"
#include "p2p/protocols/kad/record_store.h"
#include "p2p/protocols/kad/routing_table.h"
#include "p2p/swarm/behaviour.h"
#include "p2p/swarm/swarm.h"

namespace p2p::kad {

inline constexpr std::string_view kProtocol = "/ipfs/kad/1.0.0";

enum class Mode { Client, Server };
using QueryId = uint64_t;

struct Config {
  std::string protocol = std::string(kProtocol);
  size_t k = 20;
  size_t alpha = 10;
  std::optional<Mode> mode;  // unset: follow the confirmed external addresses
  Clock::duration request_timeout = std::chrono::seconds(10);
  Clock::duration query_timeout = std::chrono::seconds(60);
  Clock::duration bootstrap_query_timeout = std::chrono::seconds(10);
  Clock::duration bootstrap_interval = std::chrono::minutes(10);
  Clock::duration bootstrap_delay = std::chrono::milliseconds(500);  // after the first peer comes in
  size_t max_message_size = 64 * 1024;
  size_t max_queries = 32;             // lookups running at once
  size_t max_candidates = 100;         // peers one lookup keeps track of
  size_t max_inbound_streams_per_peer = 32;
  size_t max_dial_addresses = 4;       // addresses tried to reach one peer
  size_t bootstrap_bucket_attempts = 1 << 16;
  DecodeLimits decode;
  StoreLimits store;
};

// Events (BehaviourEvent::behaviour is "kademlia").
struct RoutingUpdated {
  PeerId peer;
  std::vector<Multiaddr> addresses;
  bool is_new = false;
};
struct UnroutablePeer {  // serves the DHT but told us no address to reach it at
  PeerId peer;
};
struct ModeChanged {
  Mode mode;
};
struct QueryFinished {
  QueryId id = 0;
  bool bootstrap = false;
  Bytes key;
  std::vector<KadPeer> closest;  // closest first
  size_t requests = 0;
  size_t failures = 0;
  bool timed_out = false;
  std::chrono::microseconds duration{0};
};
struct InboundRequest {
  PeerId peer;
  MessageType type;
};

class KademliaBehaviour final : public Behaviour, public std::enable_shared_from_this<KademliaBehaviour> {
 public:
  explicit KademliaBehaviour(Config config = {}) : config_(std::move(config)), store_(config_.store) {}

  std::string_view name() const override { return "kademlia"; }
  void attach(Swarm& swarm) override;
  void on_swarm_event(const SwarmEvent& event) override;
  std::vector<Multiaddr> addresses_of_peer(const PeerId& peer) const override;

  // An iterative FIND_NODE for `key`; the outcome comes as QueryFinished.
  Expected<QueryId> find_closest_peers(Bytes key);
  // A bootstrap run now (our own id, then a random id in each occupied bucket).
  Expected<QueryId> bootstrap();
  void set_mode(std::optional<Mode> mode);
  Mode mode() const { return mode_; }
  const RoutingTable& routing_table() const { return *table_; }
  size_t running_queries() const { return running_queries_; }

 private:
  struct DialWait {
    std::optional<ConnectionId> connection;
    bool failed = false;
  };

  void apply_mode();
  void schedule_bootstrap(Clock::duration delay);
  Task<void> bootstrap_timer(uint64_t generation, Clock::duration delay);
  Task<void> run_bootstrap(QueryId id);
  Task<QueryFinished> run_lookup(QueryId id, Bytes key, Clock::duration timeout);
  Task<std::optional<std::vector<KadPeer>>> request_closer(PeerId peer, std::vector<Multiaddr> addresses, Bytes key);
  Task<std::optional<ConnectionId>> connect(const PeerId& peer, const std::vector<Multiaddr>& addresses);
  Task<void> serve(std::shared_ptr<Stream> stream, ConnectionInfo connection);
  std::optional<KadMessage> answer(const PeerId& from, KadMessage request);
  std::vector<KadPeer> closer_peers(const Key& target, const std::optional<PeerId>& exclude) const;
  void add_server(const PeerId& peer, std::vector<Multiaddr> addresses);

  Config config_;
  Swarm* swarm_ = nullptr;
  std::weak_ptr<Swarm> swarm_weak_;
  std::optional<RoutingTable> table_;
  MemoryStore store_;
  Mode mode_ = Mode::Client;
  bool handler_registered_ = false;
  QueryId next_query_ = 1;
  size_t running_queries_ = 0;
  bool bootstrapping_ = false;
  uint64_t bootstrap_generation_ = 0;
  bool bootstrapped_once_ = false;
  std::unique_ptr<Signal> dial_progress_;
  std::map<ConnectionId, DialWait> dials_;
  std::unordered_map<PeerId, size_t> inbound_streams_;
  std::unordered_map<PeerId, Multiaddr> dialled_address_;  // how we reached peers we dialled
};

}  // namespace p2p::kad
