#pragma once
// Identify ("/ipfs/id/1.0.0") and identify push ("/ipfs/id/push/1.0.0"): on every new connection
// each side asks the other who it is (key, listen addresses, protocols, versions, the address it sees
// us at); a change of our listen addresses is pushed to connected peers.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "p2p/protocols/identify/message.h"
#include "p2p/swarm/behaviour.h"
#include "p2p/swarm/swarm.h"

namespace p2p::identify {

inline constexpr std::string_view kProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kPushProtocol = "/ipfs/id/push/1.0.0";
inline constexpr size_t kMaxMessage = 64 * 1024;
// Pushes a connection may have in flight at once; more are reset.
inline constexpr size_t kMaxPushesPerConnection = 2;

struct Config {
  std::string protocol_version = "ipfs/0.1.0";
  std::string agent_version = "libp2p-asio/0.1.0";
  // A peer's message (answer or push) must arrive within this, else its stream is reset.
  std::chrono::steady_clock::duration message_timeout = kMessageTimeout;
};

// Events (BehaviourEvent::event holds one of these; BehaviourEvent::behaviour is "identify").
struct Received {  // the peer told us who it is (asked for, or pushed)
  PeerId peer;
  ConnectionId connection = 0;
  Info info;
};
struct Sent {  // we answered the peer's question
  PeerId peer;
  ConnectionId connection = 0;
};
struct Pushed {  // we pushed our changed information
  PeerId peer;
  ConnectionId connection = 0;
};
struct Error {
  PeerId peer;
  ConnectionId connection = 0;
  std::string error;
};

class IdentifyBehaviour final : public Behaviour, public std::enable_shared_from_this<IdentifyBehaviour> {
 public:
  explicit IdentifyBehaviour(Config config) : config_(std::move(config)) {}
  std::string_view name() const override { return "identify"; }
  void attach(Swarm& swarm) override;
  void on_swarm_event(const SwarmEvent& event) override;
  std::vector<Multiaddr> addresses_of_peer(const PeerId& peer) const override;
  // Pushes being read now, over every connection.
  size_t pushes_in_progress() const;

 private:
  Info local_info(const ConnectionInfo& connection) const;
  Task<void> ask(ConnectionInfo connection);
  Task<void> push(ConnectionInfo connection);
  Task<void> answer(std::shared_ptr<Stream> stream, ConnectionInfo connection);
  Task<void> take_push(std::shared_ptr<Stream> stream, ConnectionInfo connection);
  void received(const ConnectionInfo& connection, Info info, bool pushed);

  Config config_;
  Swarm* swarm_ = nullptr;
  std::map<PeerId, std::vector<Multiaddr>> known_addresses_;
  std::map<ConnectionId, size_t> pushes_;  // in flight, per connection
};

}  // namespace p2p::identify
