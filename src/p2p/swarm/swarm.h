#pragma once
// The swarm: dials and listens through its transports, keeps the table of live connections, runs the
// stream protocols that behaviours register, closes connections left without work, and reports what
// happens as events. It lives on one single-threaded executor: call it from there (co_spawn or post),
// and every callback it makes runs there too.
//
// Bounds: each connection attempt, dial or accept, has the connection time-out for every upgrade;
// pending accepts are capped per transport (a flood over one leaves the others their places) and per
// remote address, pending dials in all; established connections in all, per peer, and inbound ones
// per remote address; an inbound stream has the negotiation time-out to pick its protocol. A remote
// address is an IPv4 address, or the /64 network of an IPv6 one (one host's usual share).
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/crypto/keys.h"
#include "p2p/io/deadline.h"
#include "p2p/swarm/behaviour.h"
#include "p2p/swarm/events.h"
#include "p2p/swarm/muxed_connection.h"
#include "p2p/swarm/upgrader.h"
#include "p2p/transport/transport.h"

namespace p2p {

struct SwarmConfig {
  std::chrono::steady_clock::duration connection_timeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration negotiation_timeout = std::chrono::seconds(10);
  size_t max_pending_inbound = 256;  // per transport
  size_t max_pending_inbound_per_ip = 16;
  size_t max_pending_outbound = 256;
  size_t max_established = 1024;
  size_t max_established_per_peer = 8;
  size_t max_established_inbound_per_ip = 64;
  size_t max_queued_events = 65536;  // behaviour events beyond this are dropped when nobody reads
  yamux::Config yamux;
};

// What a stream handler learns about the stream's connection.
struct ConnectionInfo {
  ConnectionId id = 0;
  PeerId peer;
  ConnectedPoint endpoint;
};

using StreamHandler = std::function<Task<void>(std::shared_ptr<Stream> stream, ConnectionInfo connection)>;

class Swarm : public std::enable_shared_from_this<Swarm> {
 public:
  static std::shared_ptr<Swarm> create(Executor executor, const Ed25519Keypair& identity, SwarmConfig config = {});
  ~Swarm();

  const PeerId& local_peer_id() const { return local_peer_; }
  const Ed25519Keypair& identity() const { return identity_; }
  const Executor& executor() const { return executor_; }
  const SwarmConfig& config() const { return config_; }
  // The Noise + Yamux upgrade for transports over raw byte streams.
  std::shared_ptr<const Upgrader> upgrader() const { return upgrader_; }

  // Registration (before listening and dialling). Transports are tried in the order they were added;
  // the first that accepts an address's form takes it.
  void add_transport(std::unique_ptr<Transport> transport);
  void add_behaviour(std::shared_ptr<Behaviour> behaviour);
  // Inbound streams that agree on `protocol` run `handler`.
  void handle(std::string protocol, StreamHandler handler);
  // Stops taking new inbound streams for `protocol` (streams already running go on).
  void unhandle(std::string_view protocol);
  std::vector<std::string> protocols() const;  // registered protocol ids, sorted

  Expected<ListenerId> listen(const Multiaddr& address);
  // Starts a dial; a Failure when it is refused at once (no transport for the address, a dial to
  // ourselves, too many dials in flight). The outcome comes as an event.
  Expected<ConnectionId> dial(const Multiaddr& address);
  // The same with transport options (the expected peer is always taken from the address).
  Expected<ConnectionId> dial(const Multiaddr& address, DialOptions options);
  void close_connection(ConnectionId id);
  // An inbound connection that arrived another way than through a listener (a relayed circuit).
  void accept_inbound(InboundAttempt attempt) { on_incoming(0, std::move(attempt)); }
  // Stops listening, drops every connection and attempt. The swarm reports nothing afterwards.
  void shutdown();

  // A stream on `connection` that agreed on one of `protocols` (in preference order). Throws
  // StreamError.
  Task<std::shared_ptr<Stream>> open_stream(ConnectionId connection, std::vector<std::string> protocols);
  // A stream for `protocol` whose agreement is not waited for: the caller sends
  // multistream::lazy_proposal(protocol) with its first bytes and calls
  // multistream::confirm_lazy_outbound before it reads. Throws StreamError.
  Task<std::shared_ptr<Stream>> open_lazy_stream(ConnectionId connection, std::string protocol);

  // The next event; waits while there is none.
  Task<SwarmEvent> next_event();
  // For behaviours: reports their own event.
  void emit(std::string behaviour, std::any event);
  // For behaviours that learn who a peer is (identify): every behaviour hears it, then the owner.
  void report_peer_identified(PeerIdentified identified);

  // Addresses at which others can reach us, once something confirmed them; each change is reported.
  void add_external_address(const Multiaddr& address);
  void remove_external_address(const Multiaddr& address);
  const std::vector<Multiaddr>& external_addresses() const { return external_addresses_; }

  std::vector<ConnectionInfo> connections() const;
  std::optional<ConnectionInfo> connection(ConnectionId id) const;
  std::vector<ConnectionId> connections_to(const PeerId& peer) const;
  std::optional<PublicKey> public_key_of(ConnectionId id) const;
  // The concrete addresses we listen on (wildcards expanded).
  std::vector<Multiaddr> listen_addresses() const;
  const std::vector<std::shared_ptr<Behaviour>>& behaviours() const { return behaviours_; }

 private:
  struct Connection {
    ConnectionInfo info;
    PublicKey public_key;
    std::shared_ptr<MuxedConnection> muxer;
    std::unique_ptr<Deadline> idle;
    std::optional<std::string> inbound_from;  // the remote address group of an accepted connection
  };
  struct ListenerEntry {
    std::shared_ptr<Listener> listener;
    std::vector<Multiaddr> addresses;
    std::string transport;
  };
  // Where an inbound attempt is counted while it is pending.
  struct InboundPlace {
    std::string transport;
    std::string remote;  // the remote address's group (remote_group)
  };

  Swarm(Executor executor, const Ed25519Keypair& identity, SwarmConfig config);
  void report(SwarmEvent event);
  void push_event(SwarmEvent event);
  void on_incoming(ListenerId listener, InboundAttempt attempt);
  Task<void> run_inbound(ConnectionId id, InboundAttempt attempt, InboundPlace place);
  bool take_inbound_place(const InboundPlace& place);
  void give_back_inbound_place(const InboundPlace& place);
  size_t inbound_connections_from(std::string_view remote) const;
  Task<void> run_dial(ConnectionId id, std::unique_ptr<PendingConnection> pending, Multiaddr address,
                      std::optional<PeerId> expected);
  // `inbound_from`: the remote address group of an accepted connection.
  std::optional<std::string> admit(const AuthenticatedConnection& connection,
                                   std::optional<std::string_view> inbound_from = std::nullopt) const;
  void establish(ConnectionId id, AuthenticatedConnection connection, ConnectedPoint endpoint);
  void on_closed(ConnectionId id, const std::string& reason);
  void on_busy(ConnectionId id, size_t busy);
  Task<void> serve_inbound_stream(ConnectionInfo info, std::shared_ptr<Stream> stream);

  Executor executor_;
  Ed25519Keypair identity_;
  PeerId local_peer_;
  SwarmConfig config_;
  std::shared_ptr<const Upgrader> upgrader_;
  std::vector<std::unique_ptr<Transport>> transports_;
  std::vector<std::shared_ptr<Behaviour>> behaviours_;
  std::map<std::string, StreamHandler, std::less<>> handlers_;
  std::map<ListenerId, ListenerEntry> listeners_;
  std::map<ConnectionId, Connection> connections_;
  std::map<ConnectionId, PendingConnection*> pending_;  // attempts in flight, for shutdown
  size_t pending_outbound_ = 0;
  std::map<std::string, size_t, std::less<>> pending_inbound_per_transport_;
  std::map<std::string, size_t, std::less<>> pending_inbound_per_ip_;
  std::map<std::string, size_t, std::less<>> established_inbound_per_ip_;
  std::vector<Multiaddr> external_addresses_;
  std::deque<SwarmEvent> events_;
  std::unique_ptr<Signal> event_ready_;
  uint64_t next_id_ = 1;
  bool shut_down_ = false;
};

}  // namespace p2p
