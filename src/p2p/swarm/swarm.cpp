/*
 * Takes connections from attempt to close. Listeners and dials yield pending connections, which a
 * coroutine upgrades under a deadline, checks with `admit` and hands to `establish`, the one place
 * that fills `connections_`; from then on the muxer's callbacks drive stream serving, the idle
 * timer and removal in `on_closed`. Events pass through `report`, which tells the behaviours and
 * then queues them for `next_event`. Callbacks hold weak references and look their id up again, as
 * the swarm or the entry may be gone by then, while the coroutines hold the swarm itself.
 */
#include "p2p/swarm/swarm.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "p2p/multistream/select.h"
#include "p2p/swarm/interface_addresses.h"

namespace p2p {
namespace {

// The group whose inbound attempts and connections share one address's caps: an IPv4 address, or the
// /64 network of an IPv6 one (a single host commonly holds a whole /64). Raw bytes, prefixed by the code.
std::string remote_group(const Multiaddr& send_back_address) {
  // Attempts without any address components all share the empty group and so one set of caps.
  if (send_back_address.components().empty()) return {};
  const Component& host = send_back_address.components().front();
  // Of the 16 bytes of an IPv6 address the first 8 are kept, so two hosts that differ only in the
  // last 8 count as one. The `min` stops a shorter value from being read past its end.
  const size_t kept = host.code == protocol_code::kIp6 ? std::min<size_t>(host.value.size(), 8) : host.value.size();
  std::string group = std::to_string(host.code) + "/";
  group.append(reinterpret_cast<const char*>(host.value.data()), kept);
  return group;
}

using Counts = std::map<std::string, size_t, std::less<>>;

// Looks up without inserting, so asking about a new address leaves no zero entry behind.
size_t count_of(const Counts& counts, std::string_view key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// An entry that reaches zero is removed, so the map does not grow with every address ever seen. A
// key that is not there is ignored.
void count_down(Counts& counts, std::string_view key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

ConnectedPoint ConnectedPoint::dialer(Multiaddr address) {
  ConnectedPoint point;
  point.kind = Kind::Dialer;
  point.address = std::move(address);
  return point;
}

ConnectedPoint ConnectedPoint::listener(Multiaddr local_address, Multiaddr send_back_address) {
  ConnectedPoint point;
  point.kind = Kind::Listener;
  point.local_address = std::move(local_address);
  point.send_back_address = std::move(send_back_address);
  return point;
}

std::string ConnectedPoint::debug() const {
  if (kind == Kind::Dialer) {
    return "Dialer { address: " + address.to_string() + ", role_override: Dialer, port_use: Reuse }";
  }
  return "Listener { local_addr: " + local_address.to_string() + ", send_back_addr: " + send_back_address.to_string() + " }";
}

// The swarm has to be owned by a shared_ptr from the start, since its coroutines and callbacks
// take references from `shared_from_this` and `weak_from_this`.
std::shared_ptr<Swarm> Swarm::create(Executor executor, const Ed25519Keypair& identity, SwarmConfig config) {
  return std::shared_ptr<Swarm>(new Swarm(std::move(executor), identity, config));
}

Swarm::Swarm(Executor executor, const Ed25519Keypair& identity, SwarmConfig config)
    : executor_(std::move(executor)),
      identity_(identity),
      local_peer_(PeerId::from_public_key(identity.public_key())),
      config_(config),
      upgrader_(std::make_shared<Upgrader>(executor_, identity, config.yamux)),
      event_ready_(std::make_unique<Signal>(executor_)) {}

Swarm::~Swarm() = default;

void Swarm::add_transport(std::unique_ptr<Transport> transport) { transports_.push_back(std::move(transport)); }

void Swarm::add_behaviour(std::shared_ptr<Behaviour> behaviour) {
  // Added before `attach` runs, so the behaviour also hears events that its own `attach` causes.
  behaviours_.push_back(behaviour);
  behaviour->attach(*this);
}

// Registering a protocol again replaces its handler; streams already being served run on a copy
// and keep the old one.
void Swarm::handle(std::string protocol, StreamHandler handler) { handlers_[std::move(protocol)] = std::move(handler); }

void Swarm::unhandle(std::string_view protocol) {
  auto it = handlers_.find(protocol);
  if (it != handlers_.end()) handlers_.erase(it);
}

void Swarm::report_peer_identified(PeerIdentified identified) {
  // An answer that comes after its connection closed is dropped, so PeerIdentified cannot follow
  // ConnectionClosed for the same id.
  if (!connections_.contains(identified.connection)) return;
  report(std::move(identified));
}

void Swarm::add_external_address(const Multiaddr& address) {
  if (std::find(external_addresses_.begin(), external_addresses_.end(), address) != external_addresses_.end()) return;
  external_addresses_.push_back(address);
  report(ExternalAddrConfirmed{address});
}

void Swarm::remove_external_address(const Multiaddr& address) {
  auto it = std::find(external_addresses_.begin(), external_addresses_.end(), address);
  if (it == external_addresses_.end()) return;
  external_addresses_.erase(it);
  report(ExternalAddrExpired{address});
}

std::vector<std::string> Swarm::protocols() const {
  std::vector<std::string> ids;
  for (const auto& [id, handler] : handlers_) ids.push_back(id);
  return ids;
}

void Swarm::report(SwarmEvent event) {
  if (shut_down_) return;
  // Behaviours run inside this call, before the event is queued, so whatever they emit while
  // handling it reaches the owner ahead of it.
  for (const auto& behaviour : behaviours_) behaviour->on_swarm_event(event);
  push_event(std::move(event));
}

void Swarm::push_event(SwarmEvent event) {
  if (shut_down_) return;
  // Only behaviour events are dropped at the cap. Swarm-level events are queued past it, so an
  // owner who reads slowly still learns of each connection that opened or closed. The cap is
  // compared with the whole queue, swarm-level events included.
  if (std::holds_alternative<BehaviourEvent>(event) && events_.size() >= config_.max_queued_events) return;
  events_.push_back(std::move(event));
  event_ready_->notify();
}

void Swarm::emit(std::string behaviour, std::any event) {
  push_event(BehaviourEvent{std::move(behaviour), std::move(event)});
}

// Checks the queue again after each wake-up. Events already queued are returned without waiting,
// oldest first.
Task<SwarmEvent> Swarm::next_event() {
  auto self = shared_from_this();
  while (events_.empty()) co_await event_ready_->wait();
  SwarmEvent event = std::move(events_.front());
  events_.pop_front();
  co_return event;
}

// The first transport that can listen on the address decides the outcome; if it fails, no other is
// tried.
Expected<ListenerId> Swarm::listen(const Multiaddr& address) {
  for (const auto& transport : transports_) {
    if (!transport->can_listen(address)) continue;
    // Taken before the transport listens because the callbacks need it; a failed listen merely
    // leaves a gap in the ids.
    const ListenerId id = next_id_++;
    std::weak_ptr<Swarm> weak = weak_from_this();
    ListenerCallbacks callbacks;
    callbacks.incoming = [weak, id](InboundAttempt attempt) {
      if (auto self = weak.lock()) self->on_incoming(id, std::move(attempt));
    };
    callbacks.failed = [weak, id](const std::string& error) {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->listeners_.find(id);
      if (it == self->listeners_.end()) return;
      // The addresses are copied and the entry erased before anything is reported, so a behaviour
      // that calls `listen_addresses` while hearing these events no longer sees them.
      const std::vector<Multiaddr> addresses = it->second.addresses;
      self->listeners_.erase(it);
      for (const auto& expired : addresses) self->report(ExpiredListenAddr{id, expired});
      self->report(ListenerClosed{id, error});
    };
    auto listener = transport->listen(address, std::move(callbacks));
    if (!listener) return failure(listener.error());
    // Expands the address the listener reports, not the one asked for. This happens once, so an
    // interface that comes up later is not added.
    ListenerEntry entry{*listener, expand_wildcard((*listener)->address()), std::string(transport->name())};
    const std::vector<Multiaddr> addresses = entry.addresses;
    listeners_.emplace(id, std::move(entry));
    // Reported from the executor's queue, after the caller has its id.
    asio::post(executor_, [weak = weak_from_this(), id, addresses] {
      auto self = weak.lock();
      // The listener may have failed or been shut down before this runs; its addresses are then
      // not announced.
      if (!self || !self->listeners_.contains(id)) return;
      for (const auto& concrete : addresses) self->report(NewListenAddr{id, concrete});
    });
    return id;
  }
  return failure("MultiaddrNotSupported(" + address.to_string() + ")");
}

std::vector<Multiaddr> Swarm::listen_addresses() const {
  std::vector<Multiaddr> all;
  for (const auto& [id, entry] : listeners_) all.insert(all.end(), entry.addresses.begin(), entry.addresses.end());
  return all;
}

// A place taken here is given back by `run_inbound` once the attempt ends. The cap on established
// connections is checked again in `admit`, because several attempts can pass here together: with a
// cap of 5 and 4 established, two pending attempts both get through, and the second to finish is
// refused.
void Swarm::on_incoming(ListenerId listener, InboundAttempt attempt) {
  if (shut_down_) return;
  InboundPlace place;
  auto entry = listeners_.find(listener);
  place.transport = entry != listeners_.end() ? entry->second.transport : "relayed";  // circuits come without a listener
  place.remote = remote_group(attempt.send_back_address);
  // Over a cap the connection is dropped before any work.
  if (inbound_connections_from(place.remote) >= config_.max_established_inbound_per_ip || !take_inbound_place(place)) {
    attempt.pending->abort();
    return;
  }
  const ConnectionId id = next_id_++;
  // Reported before the coroutine is spawned, so it comes ahead of the attempt's outcome under the
  // same id.
  report(IncomingConnection{id, attempt.local_address, attempt.send_back_address});
  asio::co_spawn(executor_, run_inbound(id, std::move(attempt), std::move(place)), asio::detached);
}

bool Swarm::take_inbound_place(const InboundPlace& place) {
  // Both caps are checked before either count changes, so a refusal leaves nothing to undo.
  if (count_of(pending_inbound_per_transport_, place.transport) >= config_.max_pending_inbound ||
      count_of(pending_inbound_per_ip_, place.remote) >= config_.max_pending_inbound_per_ip) {
    return false;
  }
  ++pending_inbound_per_transport_[place.transport];
  ++pending_inbound_per_ip_[place.remote];
  return true;
}

void Swarm::give_back_inbound_place(const InboundPlace& place) {
  count_down(pending_inbound_per_transport_, place.transport);
  count_down(pending_inbound_per_ip_, place.remote);
}

size_t Swarm::inbound_connections_from(std::string_view remote) const {
  return count_of(established_inbound_per_ip_, remote);
}

Task<void> Swarm::run_inbound(ConnectionId id, InboundAttempt attempt, InboundPlace place) {
  auto self = shared_from_this();
  PendingConnection* pending = attempt.pending.get();
  // `attempt` lives in this coroutine and owns the pending connection, so the raw pointer here and
  // in the deadline holds until the entry is erased below. `shutdown` aborts attempts through this
  // map.
  pending_[id] = pending;
  std::string error;
  std::optional<AuthenticatedConnection> upgraded;
  {
    Deadline deadline(executor_, config_.connection_timeout, [pending] { pending->abort(); });
    try {
      upgraded = co_await pending->establish();
    } catch (const std::exception& failure_) {
      // The deadline acts by aborting, which surfaces as some failure of `establish`; `expired()`
      // lets the time-out be named instead.
      error = deadline.expired() ? "connection attempt timed out" : failure_.what();
    }
  }
  pending_.erase(id);
  // Comes before any outcome is looked at, so each way out of this coroutine frees the place.
  give_back_inbound_place(place);
  // An upgrade can finish after `shutdown` has run. It is closed here, since `shutdown` closed
  // only the connections it found in the map, and the report then does nothing.
  if (!error.empty() || shut_down_) {
    if (upgraded) upgraded->connection->close();
    report(IncomingConnectionError{id, attempt.local_address, attempt.send_back_address, error});
    co_return;
  }
  if (auto refusal = admit(*upgraded, place.remote)) {
    upgraded->connection->close();
    report(IncomingConnectionError{id, attempt.local_address, attempt.send_back_address, *refusal});
    co_return;
  }
  establish(id, std::move(*upgraded), ConnectedPoint::listener(attempt.local_address, attempt.send_back_address));
}

Expected<ConnectionId> Swarm::dial(const Multiaddr& address) { return dial(address, DialOptions{}); }

// Refusals that need no network come back at once as a failure. After an id is returned, the
// outcome arrives as an event with that id: ConnectionEstablished or OutgoingConnectionError,
// unless the swarm shuts down first.
Expected<ConnectionId> Swarm::dial(const Multiaddr& address, DialOptions options) {
  if (shut_down_) return failure("Aborted");
  const std::optional<PeerId> expected = address.peer_id();
  if (expected && *expected == local_peer_) return failure("LocalPeerId");
  // The address names a peer, but its id could not be read; dialling on would lose the check of
  // who answers.
  if (address.has(protocol_code::kP2p) && !expected) return failure("InvalidPeerId(" + address.to_string() + ")");
  for (const auto& transport : transports_) {
    if (!transport->can_dial(address)) continue;
    if (pending_outbound_ >= config_.max_pending_outbound) return failure("DialPeerConditionFalse(too many dials in flight)");
    // The expected peer comes from the address alone and replaces whatever the caller put in the
    // options.
    options.expected_peer = expected;
    auto pending = transport->dial(address, options);
    if (!pending) return failure(pending.error());
    const ConnectionId id = next_id_++;
    // Counted before the coroutine runs, so dials started in quick succession see each other under
    // the cap.
    ++pending_outbound_;
    asio::co_spawn(executor_, run_dial(id, std::move(*pending), address, expected), asio::detached);
    return id;
  }
  return failure("MultiaddrNotSupported(" + address.to_string() + ")");
}

Task<void> Swarm::run_dial(ConnectionId id, std::unique_ptr<PendingConnection> pending, Multiaddr address,
                           std::optional<PeerId> expected) {
  auto self = shared_from_this();
  pending_[id] = pending.get();
  std::string error;
  std::optional<AuthenticatedConnection> upgraded;
  {
    PendingConnection* raw = pending.get();
    Deadline deadline(executor_, config_.connection_timeout, [raw] { raw->abort(); });
    try {
      upgraded = co_await pending->establish();
    } catch (const std::exception& failure_) {
      error = deadline.expired() ? "connection attempt timed out" : failure_.what();
    }
  }
  pending_.erase(id);
  --pending_outbound_;
  // An upgrade that succeeded can still be refused, for being ourselves or for a cap, or because
  // the swarm shut down meanwhile. `admit` gets no remote group here, so the per-address cap does
  // not apply to our own dials.
  if (upgraded && !shut_down_) {
    if (upgraded->peer == local_peer_) {
      error = "LocalPeerId";
    } else if (auto refusal = admit(*upgraded)) {
      error = *refusal;
    }
  } else if (upgraded) {
    error = "Aborted";
  }
  if (!error.empty()) {
    // A refused connection is authenticated and open but never enters `connections_`, so nothing
    // else would close it.
    if (upgraded) upgraded->connection->close();
    report(OutgoingConnectionError{id, expected, address, error});
    co_return;
  }
  establish(id, std::move(*upgraded), ConnectedPoint::dialer(address));
}

// Only checks and reserves nothing. Both callers go on to `establish` without a `co_await` in
// between, so no other coroutine on a single-threaded executor can use up the place meanwhile.
std::optional<std::string> Swarm::admit(const AuthenticatedConnection& connection,
                                        std::optional<std::string_view> inbound_from) const {
  if (connection.peer == local_peer_) return "LocalPeerId";
  if (connections_.size() >= config_.max_established) return "too many connections";
  if (connections_to(connection.peer).size() >= config_.max_established_per_peer) return "too many connections to this peer";
  if (inbound_from && inbound_connections_from(*inbound_from) >= config_.max_established_inbound_per_ip) {
    return "too many connections from this address";
  }
  return std::nullopt;
}

void Swarm::establish(ConnectionId id, AuthenticatedConnection upgraded, ConnectedPoint endpoint) {
  Connection entry;
  entry.info = ConnectionInfo{id, upgraded.peer, std::move(endpoint)};
  entry.public_key = upgraded.public_key;
  entry.muxer = upgraded.connection;
  if (entry.info.endpoint.kind == ConnectedPoint::Kind::Listener) {
    // The group is stored with the connection, so `on_closed` takes down the same count that goes
    // up here.
    entry.inbound_from = remote_group(entry.info.endpoint.send_back_address);
    ++established_inbound_per_ip_[*entry.inbound_from];
  }
  // Entered before the muxer starts, because the callbacks look the connection up by id and would
  // ignore a stream or a close they cannot match.
  auto& connection = connections_.emplace(id, std::move(entry)).first->second;

  std::weak_ptr<Swarm> weak = weak_from_this();
  connection.muxer->on_busy_changed([weak, id](size_t busy) {
    if (auto self = weak.lock()) self->on_busy(id, busy);
  });
  connection.muxer->start(
      [weak, id](std::shared_ptr<Stream> stream) {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->connections_.find(id);
        if (it == self->connections_.end()) return;
        asio::co_spawn(self->executor_, self->serve_inbound_stream(it->second.info, std::move(stream)), asio::detached);
      },
      [weak, id](const std::string& reason) {
        if (auto self = weak.lock()) self->on_closed(id, reason);
      });
  // A connection without streams has had no change to report, so the current count is passed in
  // once; otherwise its idle timer would not start until a first stream came and went.
  on_busy(id, connection.muxer->busy_streams());
  // The connection is already in the map and counts itself, so a peer's first one reports 1.
  report(ConnectionEstablished{connection.info.peer, id, connection.info.endpoint,
                               connections_to(connection.info.peer).size()});
}

// The timer runs only while no stream counts as busy. A stream that counts drops it, and the fall
// back to zero starts a full new period; a zero repeated while it runs does not extend it.
void Swarm::on_busy(ConnectionId id, size_t busy) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  if (busy > 0) {
    it->second.idle.reset();
    return;
  }
  if (it->second.idle) return;
  std::weak_ptr<Swarm> weak = weak_from_this();
  it->second.idle = std::make_unique<Deadline>(executor_, config_.idle_timeout, [weak, id] {
    if (auto self = weak.lock()) self->close_connection(id);
  });
}

// The entry is moved out and erased before the report, so behaviours no longer find the connection
// and the number remaining leaves it out. An id that is already gone is ignored, which keeps the
// per-address count from going down twice.
void Swarm::on_closed(ConnectionId id, const std::string& reason) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection closed = std::move(it->second);
  connections_.erase(it);
  if (closed.inbound_from) count_down(established_inbound_per_ip_, *closed.inbound_from);
  closed.idle.reset();
  // Streams still held elsewhere keep the muxer alive, and their end would otherwise call the hook
  // for a connection that is gone.
  closed.muxer->on_busy_changed(nullptr);
  report(ConnectionClosed{closed.info.peer, id, closed.info.endpoint, connections_to(closed.info.peer).size(), reason});
}

// Only asks the muxer to close; the entry stays until the muxer's closed callback reaches
// `on_closed`, which also reports the event.
void Swarm::close_connection(ConnectionId id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.muxer->close();
}

void Swarm::shutdown() {
  if (shut_down_) return;
  // Set before anything is closed: from here on new attempts and dials are refused and events are
  // dropped, so the closing below reports nothing. Events queued earlier can still be read.
  shut_down_ = true;
  for (auto& [id, entry] : listeners_) entry.listener->close();
  listeners_.clear();
  for (auto& [id, pending] : pending_) pending->abort();
  for (auto& [id, connection] : connections_) connection.muxer->close();
  event_ready_->notify();
}

Task<void> Swarm::serve_inbound_stream(ConnectionInfo info, std::shared_ptr<Stream> stream) {
  auto self = shared_from_this();
  std::string protocol;
  {
    // Covers the negotiation alone; once a protocol is agreed, the handler may run as long as it
    // likes.
    Deadline deadline(executor_, config_.negotiation_timeout, [stream] { stream->reset(); });
    try {
      protocol = co_await multistream::select_inbound(
          *stream, [this](std::string_view candidate) { return handlers_.find(candidate) != handlers_.end(); });
    } catch (const std::exception&) {
      stream->reset();
      co_return;
    }
  }
  auto handler = handlers_.find(protocol);
  // The handler can be removed while the negotiation is finishing, so the agreed protocol is
  // looked up again.
  if (handler == handlers_.end()) {
    stream->reset();
    co_return;
  }
  stream->set_protocol(protocol);
  const StreamHandler run = handler->second;  // a copy: the map may change while it runs
  // A handler that throws loses its own stream; the connection and its other streams go on.
  try {
    co_await run(stream, std::move(info));
  } catch (const std::exception&) {
    stream->reset();
  }
}

Task<std::shared_ptr<Stream>> Swarm::open_stream(ConnectionId id, std::vector<std::string> protocols) {
  auto self = shared_from_this();
  auto it = connections_.find(id);
  if (it == connections_.end()) throw StreamError("no such connection");
  // The connection may close while this coroutine is suspended, which would make the iterator
  // invalid; holding the muxer avoids going back to the map.
  std::shared_ptr<MuxedConnection> muxer = it->second.muxer;
  std::shared_ptr<Stream> stream = co_await muxer->open_stream();
  // Starts once the stream is open, so the time spent opening it is not counted.
  Deadline deadline(executor_, config_.negotiation_timeout, [stream] { stream->reset(); });
  try {
    stream->set_protocol(co_await multistream::select_outbound(*stream, std::move(protocols)));
  } catch (const std::exception& error) {
    stream->reset();
    // Failures of the negotiation reach the caller as a StreamError, with a time-out named as
    // such.
    throw StreamError(deadline.expired() ? std::string("protocol negotiation timed out") : error.what());
  }
  co_return stream;
}

// Unlike `open_stream`, this negotiates nothing and sets no deadline: it only notes the protocol's
// name on the stream. A returned stream therefore does not show that the peer speaks the protocol.
Task<std::shared_ptr<Stream>> Swarm::open_lazy_stream(ConnectionId id, std::string protocol) {
  auto self = shared_from_this();
  auto it = connections_.find(id);
  if (it == connections_.end()) throw StreamError("no such connection");
  std::shared_ptr<MuxedConnection> muxer = it->second.muxer;
  std::shared_ptr<Stream> stream = co_await muxer->open_stream();
  stream->set_protocol(std::move(protocol));
  co_return stream;
}

std::vector<ConnectionInfo> Swarm::connections() const {
  std::vector<ConnectionInfo> all;
  for (const auto& [id, connection] : connections_) all.push_back(connection.info);
  return all;
}

// Returns a copy, so callers may keep it across a suspension; asking again by id tells whether the
// connection is still there.
std::optional<ConnectionInfo> Swarm::connection(ConnectionId id) const {
  auto it = connections_.find(id);
  if (it == connections_.end()) return std::nullopt;
  return it->second.info;
}

// Walks all connections, as there is no index by peer; `max_established` bounds the cost.
std::vector<ConnectionId> Swarm::connections_to(const PeerId& peer) const {
  std::vector<ConnectionId> ids;
  for (const auto& [id, connection] : connections_) {
    if (connection.info.peer == peer) ids.push_back(id);
  }
  return ids;
}

std::optional<PublicKey> Swarm::public_key_of(ConnectionId id) const {
  auto it = connections_.find(id);
  if (it == connections_.end()) return std::nullopt;
  return it->second.public_key;
}

}  // namespace p2p
