#pragma once
// Gossipsub ("/meshsub/1.2.0", "/meshsub/1.1.0", "/meshsub/1.0.0") on the swarm: the router of
// router.h fed from the peers' streams and a heartbeat timer. Each peer gets one outbound stream that
// carries everything we send it, control first; what it sends us arrives on its own inbound stream.
// Connections to mesh peers are kept open; other gossip streams do not hold a connection.
#include <memory>
#include <optional>
#include <unordered_map>

#include "p2p/protocols/gossipsub/router.h"
#include "p2p/swarm/behaviour.h"
#include "p2p/swarm/swarm.h"

namespace p2p::gossipsub {

// Events (BehaviourEvent::behaviour is "gossipsub").
struct MessageReceived {  // a valid message, new to us, on a subscribed topic
  PeerId propagation_source;
  MessageId id;
  Message message;
};
struct Subscribed {
  PeerId peer;
  TopicId topic;
};
struct Unsubscribed {
  PeerId peer;
  TopicId topic;
};
struct NotSupported {  // the peer speaks no gossipsub version
  PeerId peer;
};
struct MessageRejected {  // dropped for its form, size or signature
  PeerId peer;
  std::string reason;
};

class GossipsubBehaviour final : public Behaviour, public std::enable_shared_from_this<GossipsubBehaviour> {
 public:
  // Messages we publish are signed with `signer` (its peer id is ours).
  GossipsubBehaviour(Config config, const Ed25519Keypair& signer);
  // Without a key: only for SignaturePolicy::StrictNoSign.
  GossipsubBehaviour(Config config, const PeerId& local);

  std::string_view name() const override { return "gossipsub"; }
  void attach(Swarm& swarm) override;
  void on_swarm_event(const SwarmEvent& event) override;

  // Topics are used by their plain names. Both may be called before the swarm starts.
  bool subscribe(const TopicId& topic);
  bool unsubscribe(const TopicId& topic);
  Expected<MessageId> publish(const TopicId& topic, ByteView data);

  const Router& router() const { return router_; }
  Router& router() { return router_; }

 private:
  struct Link {
    std::vector<ConnectionId> connections;
    std::shared_ptr<Stream> outbound;
    std::shared_ptr<Stream> inbound;
    std::shared_ptr<Signal> wake;
    bool in_mesh = false;
  };

  Task<void> serve_inbound(std::shared_ptr<Stream> stream, ConnectionInfo connection);
  Task<void> write_loop(PeerId peer);
  Task<void> heartbeat_loop();
  // Hands the router's results on: wakes writers, keeps mesh connections alive, reports events.
  void flush();

  Config config_;
  Router router_;
  Swarm* swarm_ = nullptr;
  std::weak_ptr<Swarm> swarm_weak_;
  std::unordered_map<PeerId, Link> links_;
};

}  // namespace p2p::gossipsub
