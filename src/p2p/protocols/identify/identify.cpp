/*
 * Exchanges identity information with peers over two protocols. A new connection starts `ask`,
 * which reads the peer's answer, and a change of listen or external addresses starts `push` on
 * every connection; `answer` and `take_push` serve the same exchanges from the other side. What
 * `ask` and `take_push` read ends in `received`, which checks it, updates `known_addresses_` and
 * reports to the swarm. `attach` must run before the rest, since they use the `swarm_` it sets.
 */
#include "p2p/protocols/identify/identify.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>


namespace p2p::identify {
void IdentifyBehaviour::attach(Swarm& swarm) {
  swarm_ = &swarm;
  // The handlers hold only a weak pointer, so registering them does not keep this object alive. A
  // stream that arrives after it is gone is not served. The object must be owned by a `shared_ptr`
  // for this to work.
  std::weak_ptr<IdentifyBehaviour> weak = weak_from_this();
  swarm.handle(std::string(kProtocol), [weak](std::shared_ptr<Stream> stream, ConnectionInfo connection) -> Task<void> {
    if (auto self = weak.lock()) co_await self->answer(std::move(stream), std::move(connection));
  });
  swarm.handle(std::string(kPushProtocol), [weak](std::shared_ptr<Stream> stream, ConnectionInfo connection) -> Task<void> {
    if (auto self = weak.lock()) co_await self->take_push(std::move(stream), std::move(connection));
  });
}

void IdentifyBehaviour::on_swarm_event(const SwarmEvent& event) {
  if (const auto* established = std::get_if<ConnectionEstablished>(&event)) {
    auto connection = swarm_->connection(established->connection);
    if (connection) asio::co_spawn(swarm_->executor(), ask(*connection), asio::detached);
  } else if (std::holds_alternative<NewListenAddr>(event) || std::holds_alternative<ExpiredListenAddr>(event) ||
             std::holds_alternative<ExternalAddrConfirmed>(event) || std::holds_alternative<ExternalAddrExpired>(event)) {
    for (const auto& connection : swarm_->connections()) {
      asio::co_spawn(swarm_->executor(), push(connection), asio::detached);
    }
  } else if (const auto* closed = std::get_if<ConnectionClosed>(&event)) {
    // Addresses are kept per peer, not per connection, so they go only with the peer's last
    // connection.
    if (closed->remaining == 0) known_addresses_.erase(closed->peer);
  }
}

std::vector<Multiaddr> IdentifyBehaviour::addresses_of_peer(const PeerId& peer) const {
  auto it = known_addresses_.find(peer);
  return it == known_addresses_.end() ? std::vector<Multiaddr>{} : it->second;
}

Info IdentifyBehaviour::local_info(const ConnectionInfo& connection) const {
  Info info;
  info.public_key = swarm_->identity().public_key();
  info.listen_addresses = swarm_->listen_addresses();
  for (const auto& external : swarm_->external_addresses()) {
    // An external address may also be a listen address; it is sent once.
    if (std::find(info.listen_addresses.begin(), info.listen_addresses.end(), external) == info.listen_addresses.end()) {
      info.listen_addresses.push_back(external);
    }
  }
  info.protocols = swarm_->protocols();
  // This is the peer's own address as seen from here, which tells the peer how it appears from
  // outside.
  info.observed_address = connection.endpoint.remote_address().without_peer_id();
  info.protocol_version = config_.protocol_version;
  info.agent_version = config_.agent_version;
  return info;
}

void IdentifyBehaviour::received(const ConnectionInfo& connection, Info info, bool pushed) {
  // A key that does not hash to the connection's peer id discards the whole message, so no
  // addresses are stored under that peer. A message without a key passes.
  if (info.public_key && PeerId::from_public_key(*info.public_key) != connection.peer) {
    swarm_->emit(std::string(name()), Error{connection.peer, connection.id, "identify key does not match the peer id"});
    return;
  }
  // An answer replaces the stored addresses even when it has none. A push without addresses leaves
  // the earlier ones, and those are what gets reported below.
  if (!pushed || !info.listen_addresses.empty()) known_addresses_[connection.peer] = info.listen_addresses;
  swarm_->report_peer_identified(
      PeerIdentified{connection.peer, connection.id, info.protocols, known_addresses_[connection.peer], info.observed_address});
  // `info` is moved only here because the report above still reads its fields.
  swarm_->emit(std::string(name()), Received{connection.peer, connection.id, std::move(info)});
}

Task<void> IdentifyBehaviour::ask(ConnectionInfo connection) {
  // This runs detached, so it holds both the behaviour and the swarm itself; either could
  // otherwise be destroyed while it waits on the peer.
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  try {
    std::vector<std::string> protocols{std::string(kProtocol)};
    auto stream = co_await swarm->open_stream(connection.id, std::move(protocols));
    Bytes message = co_await read_length_prefixed(*stream, kMaxMessage, nullptr, config_.message_timeout);
    auto info = decode(message);
    if (!info) throw StreamError(info.error());
    received(connection, std::move(*info), false);
  } catch (const std::exception& error) {
    // A failure is reported only while the connection still exists; a stream that broke because
    // the connection closed is no news.
    if (swarm->connection(connection.id)) swarm->emit(std::string(name()), Error{connection.peer, connection.id, error.what()});
  }
}

Task<void> IdentifyBehaviour::push(ConnectionInfo connection) {
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  try {
    std::vector<std::string> protocols{std::string(kPushProtocol)};
    auto stream = co_await swarm->open_stream(connection.id, std::move(protocols));
    co_await write_length_prefixed(*stream, encode(local_info(connection)));
    co_await stream->close_write();
    swarm->emit(std::string(name()), Pushed{connection.peer, connection.id});
  } catch (const std::exception& error) {
    if (swarm->connection(connection.id)) swarm->emit(std::string(name()), Error{connection.peer, connection.id, error.what()});
  }
}

Task<void> IdentifyBehaviour::answer(std::shared_ptr<Stream> stream, ConnectionInfo connection) {
  co_await write_length_prefixed(*stream, encode(local_info(connection)));
  co_await stream->close_write();
  swarm_->emit(std::string(name()), Sent{connection.peer, connection.id});
}

Task<void> IdentifyBehaviour::take_push(std::shared_ptr<Stream> stream, ConnectionInfo connection) {
  auto self = shared_from_this();
  // A push only waits on the peer: it keeps no connection open, and a connection has few at once.
  stream->ignore_for_keep_alive();
  // The reference is used only before the first suspension, as another push finishing later may
  // erase the entry. The early return leaves no zero entry behind, since it is taken only at a
  // count of 2 or more.
  size_t& in_flight = pushes_[connection.id];
  if (in_flight >= kMaxPushesPerConnection) {
    stream->reset();
    co_return;
  }
  ++in_flight;
  // The destructor gives the slot back on every way out, including a timeout or a message that
  // fails to decode. It looks the entry up again and erases it at zero, so the map holds only
  // connections with pushes in flight.
  struct Release {
    IdentifyBehaviour& owner;
    ConnectionId id;
    ~Release() {
      auto it = owner.pushes_.find(id);
      if (it != owner.pushes_.end() && --it->second == 0) owner.pushes_.erase(it);
    }
  } release{*this, connection.id};
  Bytes message = co_await read_length_prefixed(*stream, kMaxMessage, nullptr, config_.message_timeout);
  auto info = decode(message);
  if (!info) throw StreamError(info.error());
  received(connection, std::move(*info), true);
}

size_t IdentifyBehaviour::pushes_in_progress() const {
  size_t total = 0;
  for (const auto& [id, count] : pushes_) total += count;
  return total;
}

}  // namespace p2p::identify
