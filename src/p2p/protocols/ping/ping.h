#pragma once
// Ping ("/ipfs/ping/1.0.0"): 32 random bytes echoed back. Every connection is pinged at an interval;
// each answer or failure is an event. Ping streams never keep a connection from its idle time-out.
#include <chrono>
#include <optional>
#include <string>

#include "p2p/swarm/behaviour.h"
#include "p2p/swarm/swarm.h"

namespace p2p::ping {

inline constexpr std::string_view kProtocol = "/ipfs/ping/1.0.0";
inline constexpr size_t kPayloadSize = 32;

struct Config {
  std::chrono::steady_clock::duration interval = std::chrono::seconds(15);
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(20);
};

// BehaviourEvent::behaviour is "ping".
struct Event {
  PeerId peer;
  ConnectionId connection = 0;
  std::optional<std::chrono::microseconds> rtt;  // set when the peer answered
  std::string error;                              // set when it did not
};

class PingBehaviour final : public Behaviour, public std::enable_shared_from_this<PingBehaviour> {
 public:
  explicit PingBehaviour(Config config = {}) : config_(config) {}
  std::string_view name() const override { return "ping"; }
  void attach(Swarm& swarm) override;
  void on_swarm_event(const SwarmEvent& event) override;

 private:
  Task<void> ping_loop(ConnectionInfo connection);
  static Task<void> echo(std::shared_ptr<Stream> stream);

  Config config_;
  Swarm* swarm_ = nullptr;
};

}  // namespace p2p::ping
