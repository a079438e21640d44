/*
 * Runs the Kademlia DHT on a swarm, both asking and serving. Swarm events fill the routing table,
 * through add_server, with peers that speak the protocol, and the first one inserted starts the
 * bootstrap timer. A lookup goes from run_lookup through request_closer and connect to a peer, and
 * each answer feeds the shared query until it finishes or times out; the outcome leaves as
 * QueryFinished. Incoming streams pass through serve to answer. attach must come before swarm
 * events. swarm_ is a raw pointer, so a lookup holds the swarm itself and the bootstrap timer
 * checks swarm_weak_ after each wait.
 */
#include "p2p/protocols/kad/kademlia.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/base/varint.h"
#include "p2p/io/deadline.h"
#include "p2p/multistream/select.h"

namespace p2p::kad {

namespace {

bool speaks(const std::vector<std::string>& protocols, const std::string& protocol) {
  return std::find(protocols.begin(), protocols.end(), protocol) != protocols.end();
}

}  // namespace

void KademliaBehaviour::attach(Swarm& swarm) {
  swarm_ = &swarm;
  swarm_weak_ = swarm.weak_from_this();
  table_.emplace(swarm.local_peer_id(), config_.k);
  dial_progress_ = std::make_unique<Signal>(swarm.executor());
  // Starting from the configured mode means apply_mode sees no change and emits no ModeChanged for
  // it. With no mode set, the start is Client, and an external address confirmed earlier shows up
  // as a change to Server.
  mode_ = config_.mode.value_or(Mode::Client);
  apply_mode();
}

// An empty mode returns the node to following its external addresses. Before attach this only
// stores the setting, and attach applies it.
void KademliaBehaviour::set_mode(std::optional<Mode> mode) {
  config_.mode = mode;
  apply_mode();
}

void KademliaBehaviour::apply_mode() {
  if (swarm_ == nullptr) return;
  const Mode wanted = config_.mode.value_or(swarm_->external_addresses().empty() ? Mode::Client : Mode::Server);
  const bool changed = wanted != mode_;
  mode_ = wanted;
  // The handler has its own flag instead of relying on changed: a node configured as Server
  // reaches this point from attach with changed false and still has to register.
  if (mode_ == Mode::Server && !handler_registered_) {
    // The handler captures a weak pointer so that its registration in the swarm does not keep this
    // behaviour alive.
    std::weak_ptr<KademliaBehaviour> weak = weak_from_this();
    swarm_->handle(config_.protocol, [weak](std::shared_ptr<Stream> stream, ConnectionInfo connection) -> Task<void> {
      if (auto self = weak.lock()) co_await self->serve(std::move(stream), std::move(connection));
    });
    handler_registered_ = true;
  } else if (mode_ == Mode::Client && handler_registered_) {
    swarm_->unhandle(config_.protocol);
    handler_registered_ = false;
  }
  // Emitted last, so mode_ and the handler are already settled when the event goes out.
  if (changed) swarm_->emit(std::string(name()), ModeChanged{mode_});
}

void KademliaBehaviour::on_swarm_event(const SwarmEvent& event) {
  const TimePoint now = Clock::now();
  if (const auto* established = std::get_if<ConnectionEstablished>(&event)) {
    table_->set_connected(established->peer, true, now);
    // Only addresses we dialled are remembered. The remote address of an inbound connection need
    // not be one the peer listens on.
    if (established->endpoint.kind == ConnectedPoint::Kind::Dialer) {
      dialled_address_[established->peer] = established->endpoint.address.without_peer_id();
    }
    // Only dials started by connect have an entry here; connections opened for other reasons find
    // none and wake nobody.
    auto wait = dials_.find(established->connection);
    if (wait != dials_.end()) {
      wait->second.connection = established->connection;
      dial_progress_->notify();
    }
  } else if (const auto* failed = std::get_if<OutgoingConnectionError>(&event)) {
    auto wait = dials_.find(failed->connection);
    if (wait != dials_.end()) {
      wait->second.failed = true;
      dial_progress_->notify();
    }
  } else if (const auto* closed = std::get_if<ConnectionClosed>(&event)) {
    // A peer may have several connections; it counts as disconnected only when the last one
    // closes.
    if (closed->remaining == 0) {
      table_->set_connected(closed->peer, false, now);
      dialled_address_.erase(closed->peer);
    }
  } else if (const auto* identified = std::get_if<PeerIdentified>(&event)) {
    if (speaks(identified->protocols, config_.protocol)) {
      std::vector<Multiaddr> addresses = identified->listen_addresses;
      auto dialled = dialled_address_.find(identified->peer);
      // The address that worked for our own dial goes first, ahead of those the peer claims,
      // because connect tries addresses in order and stops after a few.
      if (dialled != dialled_address_.end()) addresses.insert(addresses.begin(), dialled->second);
      add_server(identified->peer, std::move(addresses));
    } else if (table_->remove(identified->peer)) {
      // The peer stopped serving the DHT (it became a client): it leaves the table.
    }
  } else if (std::holds_alternative<ExternalAddrConfirmed>(event) || std::holds_alternative<ExternalAddrExpired>(event)) {
    // With no mode configured, gaining the first external address or losing the last one switches
    // the mode.
    apply_mode();
  }
}

std::vector<Multiaddr> KademliaBehaviour::addresses_of_peer(const PeerId& peer) const {
  if (!table_) return {};
  const Entry* entry = table_->find(peer);
  return entry == nullptr ? std::vector<Multiaddr>{} : entry->addresses;
}

// Puts a peer that serves the DHT into the table or refreshes it. A new peer without addresses is
// only reported as unroutable, while a known one may come with an empty list and still be updated.
void KademliaBehaviour::add_server(const PeerId& peer, std::vector<Multiaddr> addresses) {
  const bool known = table_->find(peer) != nullptr;
  if (addresses.empty() && !known) {
    swarm_->emit(std::string(name()), UnroutablePeer{peer});
    return;
  }
  // Read before the update, because afterwards the table may already hold this peer.
  const bool was_empty = table_->size() == 0;
  const bool connected = !swarm_->connections_to(peer).empty();
  const auto update = table_->update(peer, addresses, connected, Clock::now());
  if (update == RoutingTable::Update::Inserted) {
    swarm_->emit(std::string(name()), RoutingUpdated{peer, table_->find(peer)->addresses, true});
    // The stack bootstraps by itself once it knows a first peer, and then at an interval.
    if (was_empty && !bootstrapped_once_) schedule_bootstrap(config_.bootstrap_delay);
  }
}

// bootstrapped_once_ stays set, so a table that empties and fills again does not start a second
// timer from add_server. The incremented generation makes an older timer loop stop: if a loop runs
// with 1 and this is called again, the counter becomes 2 and the old loop leaves at its next
// check.
void KademliaBehaviour::schedule_bootstrap(Clock::duration delay) {
  bootstrapped_once_ = true;
  asio::co_spawn(swarm_->executor(), bootstrap_timer(++bootstrap_generation_, delay), asio::detached);
}

// Waits the given delay once, then bootstrap_interval between rounds: with the defaults 500 ms,
// then 10 minutes each time.
Task<void> KademliaBehaviour::bootstrap_timer(uint64_t generation, Clock::duration delay) {
  auto self = shared_from_this();
  asio::steady_timer timer(swarm_->executor());
  boost::system::error_code ignored;
  while (generation == bootstrap_generation_) {
    timer.expires_after(delay);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // self keeps the behaviour alive during the wait but not the swarm, so this check has to come
    // before bootstrap touches swarm_.
    if (swarm_weak_.expired() || generation != bootstrap_generation_) co_return;
    (void)bootstrap();  // refused while one runs or with an empty table: the next round tries again
    delay = config_.bootstrap_interval;
  }
}

// Returns the id at once and runs the lookup in its own coroutine. With the default max_queries of
// 32, a call made while 32 are running is refused.
Expected<QueryId> KademliaBehaviour::find_closest_peers(Bytes key) {
  if (swarm_ == nullptr) return failure("not attached to a swarm");
  if (running_queries_ >= config_.max_queries) return failure("too many lookups running");
  const QueryId id = next_query_++;
  ++running_queries_;
  auto self = shared_from_this();
  // The lambda itself is handed to co_spawn, which keeps it alive until the coroutine ends.
  // Calling it here and passing the awaitable would leave self, id and key dangling, since
  // captures live in the lambda and not in the coroutine frame.
  asio::co_spawn(swarm_->executor(), [self, id, key = std::move(key)]() -> Task<void> {
    QueryFinished finished = co_await self->run_lookup(id, key, self->config_.query_timeout);
    // The slot is freed before the event goes out, so a listener that reacts with a new lookup
    // finds it available.
    --self->running_queries_;
    if (!self->swarm_weak_.expired()) self->swarm_->emit(std::string(self->name()), std::move(finished));
  }, asio::detached);
  return id;
}

// A whole bootstrap takes one slot of max_queries, however many lookups it makes, because those
// run one after another.
Expected<QueryId> KademliaBehaviour::bootstrap() {
  if (swarm_ == nullptr) return failure("not attached to a swarm");
  if (bootstrapping_) return failure("a bootstrap is already running");
  if (table_->size() == 0) return failure("no known peers to bootstrap from");
  if (running_queries_ >= config_.max_queries) return failure("too many lookups running");
  const QueryId id = next_query_++;
  ++running_queries_;
  bootstrapping_ = true;
  asio::co_spawn(swarm_->executor(), run_bootstrap(id), asio::detached);
  return id;
}

// Looks up our own id first, then a random id in each occupied bucket, and reports everything as
// one QueryFinished under one id. Its key and closest peers stay those of the first lookup.
Task<void> KademliaBehaviour::run_bootstrap(QueryId id) {
  auto self = shared_from_this();
  const auto started = Clock::now();
  QueryFinished total = co_await run_lookup(id, swarm_->local_peer_id().bytes(), config_.bootstrap_query_timeout);
  // Read after the first lookup, so buckets filled by peers that answered it are refreshed too.
  for (const size_t bucket : table_->occupied_buckets()) {
    if (swarm_weak_.expired()) break;
    auto target = random_peer_in_bucket(table_->local_key(), bucket, config_.bootstrap_bucket_attempts);
    // No random id fell into this bucket within the allowed attempts; the bucket is skipped and
    // the run goes on.
    if (!target) continue;
    QueryFinished step = co_await run_lookup(id, target->bytes(), config_.bootstrap_query_timeout);
    // Counts add up over the steps: 20 requests with 2 failures, then 15 with 1, are reported as
    // 35 and 3.
    total.requests += step.requests;
    total.failures += step.failures;
    total.timed_out = total.timed_out || step.timed_out;
  }
  total.bootstrap = true;
  total.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  // Both are released before the event, so a listener may start the next bootstrap from it.
  bootstrapping_ = false;
  --running_queries_;
  if (!swarm_weak_.expired()) swarm_->emit(std::string(name()), std::move(total));
}

// Asks peers ever closer to the key, at most alpha at a time, and returns those that answered. The
// loop starts what the query offers, then sleeps until an answer, a failure or the deadline
// notifies it.
Task<QueryFinished> KademliaBehaviour::run_lookup(QueryId id, Bytes key, Clock::duration timeout) {
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  const auto started = Clock::now();
  // Shared by the loop, the deadline and the request coroutines. It lives in a shared_ptr because
  // requests still in flight after a timeout outlast the lookup.
  struct Lookup {
    Lookup(ClosestPeersQuery q, const Executor& executor) : query(std::move(q)), progress(executor) {}
    ClosestPeersQuery query;
    Signal progress;
    std::unordered_map<PeerId, std::vector<Multiaddr>> addresses;
    size_t requests = 0;
    size_t failures = 0;
    bool done = false;
    bool timed_out = false;
  };
  const Key target = Key::of(key);
  std::vector<PeerId> seeds;
  std::unordered_map<PeerId, std::vector<Multiaddr>> seed_addresses;
  for (const auto& entry : table_->closest(target, config_.k)) {
    seeds.push_back(entry.peer);
    seed_addresses[entry.peer] = entry.addresses;
  }
  auto lookup = std::make_shared<Lookup>(ClosestPeersQuery(target, seeds, config_.k, config_.alpha, config_.max_candidates),
                                         swarm->executor());
  lookup->addresses = std::move(seed_addresses);
  Deadline deadline(swarm->executor(), timeout, [lookup] {
    lookup->timed_out = true;
    lookup->progress.notify();
  });
  const PeerId local = swarm->local_peer_id();
  while (!lookup->query.finished() && !lookup->timed_out) {
    // next marks each peer as waiting, so none is asked twice. With alpha 10 and 20 seeds the
    // first round starts 10 requests, and a single answer then makes room for one more.
    for (const PeerId& peer : lookup->query.next()) {
      ++lookup->requests;
      asio::co_spawn(swarm->executor(), [self, lookup, peer, key, local]() -> Task<void> {
        // request_closer takes the addresses by value, so other answers may change the map while
        // this one is awaited.
        auto answer = co_await self->request_closer(peer, lookup->addresses[peer], key);
        // The result has been taken already; a late answer must not change the query or the
        // counts.
        if (lookup->done) co_return;
        if (!answer) {
          ++lookup->failures;
          lookup->query.on_failure(peer);
        } else {
          std::vector<PeerId> closer;
          for (auto& found : *answer) {
            if (found.id == local) continue;
            // Bounds the address map against answers full of new ids. With max_candidates at 100,
            // ids the query does not track are ignored once the map holds 200 entries, while
            // tracked ones can still gain addresses.
            if (!lookup->query.knows(found.id) && lookup->addresses.size() >= self->config_.max_candidates * 2) continue;
            auto& known = lookup->addresses[found.id];
            for (auto& address : found.addresses) {
              if (known.size() >= self->config_.decode.max_addresses_per_peer) break;
              if (std::find(known.begin(), known.end(), address) == known.end()) known.push_back(std::move(address));
            }
            closer.push_back(found.id);
          }
          lookup->query.on_success(peer, closer);
        }
        lookup->progress.notify();
      }, asio::detached);
    }
    if (lookup->query.finished()) break;
    co_await lookup->progress.wait();
  }
  lookup->done = true;
  QueryFinished finished;
  finished.id = id;
  finished.key = std::move(key);
  for (const PeerId& peer : lookup->query.result()) {
    KadPeer found;
    found.id = peer;
    found.addresses = lookup->addresses[peer];
    found.connection = swarm->connections_to(peer).empty() ? ConnectionType::NotConnected : ConnectionType::Connected;
    finished.closest.push_back(std::move(found));
  }
  finished.requests = lookup->requests;
  finished.failures = lookup->failures;
  // A deadline that fires just as the query completes is not reported as a timeout.
  finished.timed_out = lookup->timed_out && !lookup->query.finished();
  finished.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  co_return finished;
}

// Reuses an open connection or dials the addresses one by one until one works. The arguments are
// references, so the caller must keep them alive until this coroutine ends.
Task<std::optional<ConnectionId>> KademliaBehaviour::connect(const PeerId& peer, const std::vector<Multiaddr>& addresses) {
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  if (auto existing = swarm->connections_to(peer); !existing.empty()) co_return existing.front();
  size_t tried = 0;
  for (const auto& address : addresses) {
    if (tried >= config_.max_dial_addresses) break;
    // Removing any peer id before adding ours leaves the address naming exactly the peer we want.
    auto dialled = swarm->dial(address.without_peer_id().with_peer_id(peer));
    if (!dialled) continue;  // a form no transport takes, or a dial refused at once
    // Refused dials do not count: with a limit of 4 and six addresses, two refused at once still
    // leave the other four to try.
    ++tried;
    const ConnectionId id = *dialled;
    // Entered before the first wait, because on_swarm_event marks only dials it finds here.
    dials_[id] = DialWait{};
    while (!dials_[id].connection && !dials_[id].failed) co_await dial_progress_->wait();
    const DialWait outcome = dials_[id];
    dials_.erase(id);
    // The connection may have closed again before this coroutine resumed, so the swarm is asked
    // once more.
    if (outcome.connection && swarm->connection(*outcome.connection)) co_return outcome.connection;
    // Another connection to the peer, such as one it opened to us, may have come up during the
    // wait and serves as well.
    if (auto existing = swarm->connections_to(peer); !existing.empty()) co_return existing.front();
  }
  co_return std::nullopt;
}

// Sends one FIND_NODE and returns the peers in the answer. A failed connection, an exception or an
// unsuitable answer gives nullopt, which run_lookup counts as a failure.
Task<std::optional<std::vector<KadPeer>>> KademliaBehaviour::request_closer(PeerId peer, std::vector<Multiaddr> addresses,
                                                                             Bytes key) {
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  auto connection = co_await connect(peer, addresses);
  if (!connection) co_return std::nullopt;
  try {
    // The protocol is proposed together with the request: the peer said it serves the DHT, and on a
    // busy peer each round trip saved is a good part of the lookup. A refusal fails the request.
    auto stream = co_await swarm->open_lazy_stream(*connection, config_.protocol);
    // The request timeout starts once the stream is open; time spent dialling is not part of it.
    Deadline deadline(swarm->executor(), config_.request_timeout, [stream] { stream->reset(); });
    KadMessage request;
    request.type = MessageType::FindNode;
    request.key = std::move(key);
    const Bytes message = encode_message(request);
    // Proposal, length prefix and message go into one buffer and leave in a single write.
    Bytes out = multistream::lazy_proposal(config_.protocol);
    varint::encode(message.size(), out);
    append(out, message);
    co_await stream->write(out);
    // The reply to the proposal precedes the answer on the stream, so it has to be consumed before
    // the length prefix is read.
    co_await multistream::confirm_lazy_outbound(*stream, config_.protocol);
    Bytes bytes = co_await read_length_prefixed(*stream, config_.max_message_size);
    auto response = decode_message(bytes, config_.decode);
    if (!response || response->type != MessageType::FindNode) {
      stream->reset();
      co_return std::nullopt;
    }
    co_await stream->close_write();
    // It answered: it serves the DHT, at the address we reached it on.
    std::vector<Multiaddr> reached;
    if (auto info = swarm->connection(*connection); info && info->endpoint.kind == ConnectedPoint::Kind::Dialer) {
      reached.push_back(info->endpoint.address.without_peer_id());
    }
    // Over an inbound connection reached is empty. A known peer is then still refreshed, but an
    // unknown one is left out, as add_server would only report it as unroutable.
    if (!reached.empty() || table_->find(peer) != nullptr) add_server(peer, std::move(reached));
    co_return std::move(response->closer_peers);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

std::vector<KadPeer> KademliaBehaviour::closer_peers(const Key& target, const std::optional<PeerId>& exclude) const {
  std::vector<KadPeer> peers;
  // One more than k is fetched so that leaving out the asker still yields k. With k at 20, 21
  // entries lose the asker and 20 remain; if the asker is not among them, the size check stops at
  // 20.
  for (auto& entry : table_->closest(target, config_.k + 1)) {
    if (exclude && entry.peer == *exclude) continue;
    if (peers.size() >= config_.k) break;
    KadPeer peer;
    peer.id = entry.peer;
    peer.addresses = entry.addresses;
    peer.connection = swarm_->connections_to(entry.peer).empty() ? ConnectionType::NotConnected : ConnectionType::Connected;
    peers.push_back(std::move(peer));
  }
  return peers;
}

// Builds the response to one request. nullopt means the request is refused, and serve then resets
// the stream.
std::optional<KadMessage> KademliaBehaviour::answer(const PeerId& from, KadMessage request) {
  const TimePoint now = Clock::now();
  KadMessage response;
  response.type = request.type;
  switch (request.type) {
    case MessageType::FindNode:
      response.closer_peers = closer_peers(Key::of(request.key), from);
      return response;
    case MessageType::GetValue:
      response.key = request.key;
      response.record = store_.get(request.key, now);
      response.closer_peers = closer_peers(Key::of(request.key), from);
      return response;
    case MessageType::PutValue:
      // The record must be present and carry the same key as the request around it.
      if (!request.record || request.record->key != request.key) return std::nullopt;
      if (!store_.put(*request.record, now)) return std::nullopt;
      return request;  // echoed, as acknowledgement
    case MessageType::AddProvider:
      for (const auto& provider : request.provider_peers) {
        if (provider.id == from) (void)store_.add_provider(request.key, provider, now);  // only the sender itself
      }
      response.type = MessageType::Ping;  // marker: no answer on the wire
      return response;
    case MessageType::GetProviders:
      response.key = request.key;
      response.provider_peers = store_.providers(request.key, now);
      response.closer_peers = closer_peers(Key::of(request.key), from);
      return response;
    case MessageType::Ping:
      return response;
  }
  return std::nullopt;
}

// Answers requests on one stream, one after another, until the peer ends it, a request is refused
// or an error occurs.
Task<void> KademliaBehaviour::serve(std::shared_ptr<Stream> stream, ConnectionInfo connection) {
  auto self = shared_from_this();
  size_t& open = inbound_streams_[connection.peer];
  if (open >= config_.max_inbound_streams_per_peer) {
    stream->reset();
    co_return;
  }
  ++open;
  // Gives the stream's slot back on every way out, exceptions included, and erases the count at
  // zero so that the map does not keep peers without streams. It is created after the increment,
  // so a stream refused above releases nothing, and self, declared earlier, outlives it.
  struct Release {
    KademliaBehaviour* owner;
    PeerId peer;
    ~Release() {
      auto it = owner->inbound_streams_.find(peer);
      if (it != owner->inbound_streams_.end() && --it->second == 0) owner->inbound_streams_.erase(it);
    }
  } release{this, connection.peer};
  try {
    while (true) {
      bool ended = false;
      Bytes bytes;
      {
        // The inner block limits the deadline to the wait for a request; answering is not timed by
        // it.
        Deadline idle(swarm_->executor(), config_.request_timeout, [stream] { stream->reset(); });
        bytes = co_await read_length_prefixed(*stream, config_.max_message_size, &ended);
      }
      if (ended) break;
      auto request = decode_message(bytes, config_.decode);
      // The mode can turn to Client while a stream is open, so it is checked for each request and
      // not just at registration.
      if (!request || mode_ != Mode::Server) {
        stream->reset();
        co_return;
      }
      // Saved now because the request is moved into answer, and its type is needed again below.
      const MessageType type = request->type;
      swarm_->emit(std::string(name()), InboundRequest{connection.peer, type});
      auto response = answer(connection.peer, std::move(*request));
      if (!response) {
        stream->reset();
        co_return;
      }
      // ADD_PROVIDER has no reply, so the loop goes straight to the next request.
      if (type == MessageType::AddProvider) continue;
      co_await write_length_prefixed(*stream, encode_message(*response));
    }
    co_await stream->close_write();
  } catch (const std::exception&) {
    stream->reset();
  }
}

}  // namespace p2p::kad
