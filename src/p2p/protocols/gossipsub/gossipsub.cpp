/*
 * Connects the gossip router to live connections. Swarm events, frames read from inbound streams,
 * local calls and a timer all go into router_, and flush() then carries out what the router has
 * queued: it wakes writers, emits events, and closes or dials connections. Each connected peer has
 * a Link, and a write_loop() that sends the peer's queued output. The coroutines share links_ and
 * router_ without a lock, so a link has to be looked up again after a co_await. attach() supplies
 * the swarm; until then local calls only change the router.
 */
#include "p2p/protocols/gossipsub/gossipsub.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "p2p/base/varint.h"

namespace p2p::gossipsub {

namespace {

const std::vector<std::string>& protocols() {
  static const std::vector<std::string> ids{std::string(kProtocolV12), std::string(kProtocolV11), std::string(kProtocolV10)};
  return ids;
}

// Two draws fill the 64 bits, the first one the upper half. The router also starts its sequence
// numbers from this seed, so two runs are unlikely to reuse the same message ids.
uint64_t random_seed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

// Looks only at the first component of the address. With no value, the router leaves the peer out
// of its scoring by IP.
std::optional<std::string> remote_ip(const ConnectedPoint& endpoint) {
  const Multiaddr& address = endpoint.remote_address();
  if (address.components().empty()) return std::nullopt;
  return ip_text(address.components().front());
}

// Matches on the error's text, so this phrase must stay in step with what open_stream() throws. A
// match means retrying is pointless; anything else counts as a passing failure.
bool refused_by_peer(const std::exception& error) {
  return std::string_view(error.what()).find("no protocol in common") != std::string_view::npos;
}

}  // namespace

// config_ has to be initialised before router_, because the router's argument moves from the same
// parameter that config_ copies.
GossipsubBehaviour::GossipsubBehaviour(Config config, const Ed25519Keypair& signer)
    : config_(config), router_(std::move(config), PeerId::from_public_key(signer.public_key()), signer, random_seed()) {}

GossipsubBehaviour::GossipsubBehaviour(Config config, const PeerId& local)
    : config_(config), router_(std::move(config), local, std::nullopt, random_seed()) {}

void GossipsubBehaviour::attach(Swarm& swarm) {
  swarm_ = &swarm;
  swarm_weak_ = swarm.weak_from_this();
  // The stream handlers hold only a weak pointer, so they do not keep this object alive. The
  // object must already be owned by a shared_ptr here, which rules out calling attach() from a
  // constructor.
  std::weak_ptr<GossipsubBehaviour> weak = weak_from_this();
  for (const auto& protocol : protocols()) {
    swarm.handle(protocol, [weak](std::shared_ptr<Stream> stream, ConnectionInfo connection) -> Task<void> {
      if (auto self = weak.lock()) co_await self->serve_inbound(std::move(stream), std::move(connection));
    });
  }
  asio::co_spawn(swarm.executor(), heartbeat_loop(), asio::detached);
}

bool GossipsubBehaviour::subscribe(const TopicId& topic) {
  const bool changed = router_.subscribe(topic, Clock::now());
  if (swarm_ != nullptr) flush();
  return changed;
}

bool GossipsubBehaviour::unsubscribe(const TopicId& topic) {
  const bool changed = router_.unsubscribe(topic, Clock::now());
  if (swarm_ != nullptr) flush();
  return changed;
}

Expected<MessageId> GossipsubBehaviour::publish(const TopicId& topic, ByteView data) {
  auto id = router_.publish(topic, data, Clock::now());
  if (swarm_ != nullptr) flush();
  return id;
}

void GossipsubBehaviour::on_swarm_event(const SwarmEvent& event) {
  if (const auto* established = std::get_if<ConnectionEstablished>(&event)) {
    Link& link = links_[established->peer];
    link.connections.push_back(established->connection);
    // Only the first connection registers the peer and starts a writer; further ones just join the
    // list. The signal must exist before the writer starts, since the writer waits on it.
    if (link.connections.size() == 1) {
      router_.add_peer(established->peer, established->endpoint.kind == ConnectedPoint::Kind::Dialer,
                       remote_ip(established->endpoint), Clock::now());
      link.wake = std::make_shared<Signal>(swarm_->executor());
      asio::co_spawn(swarm_->executor(), write_loop(established->peer), asio::detached);
    }
    flush();
  } else if (const auto* closed = std::get_if<ConnectionClosed>(&event)) {
    auto it = links_.find(closed->peer);
    if (it == links_.end()) return;
    std::erase(it->second.connections, closed->connection);
    if (!it->second.connections.empty()) return;
    // Erasing the link destroys its pointer to the signal, so a copy is kept to wake the writer
    // afterwards. A writer parked in wait() then looks the peer up again and ends if the link is
    // gone.
    std::shared_ptr<Signal> wake = it->second.wake;
    links_.erase(it);
    router_.remove_peer(closed->peer, Clock::now());
    if (wake) wake->notify();
    flush();
  }
}

void GossipsubBehaviour::flush() {
  for (const PeerId& peer : router_.take_dirty()) {
    auto link = links_.find(peer);
    if (link == links_.end()) continue;
    const bool in_mesh = router_.in_any_mesh(peer);
    // Keep-alive is touched only when mesh membership changes. With no outbound stream yet, the
    // flag is just stored, and write_loop() applies it once the stream opens.
    if (in_mesh != link->second.in_mesh) {
      link->second.in_mesh = in_mesh;
      if (link->second.outbound) link->second.outbound->set_keep_alive(in_mesh);
    }
    if (link->second.wake) link->second.wake->notify();
  }
  for (auto& delivery : router_.take_deliveries()) {
    swarm_->emit(std::string(name()), MessageReceived{std::move(delivery.propagation_source), std::move(delivery.id),
                                                      std::move(delivery.message)});
  }
  for (auto& change : router_.take_subscription_changes()) {
    if (change.subscribed) {
      swarm_->emit(std::string(name()), Subscribed{std::move(change.peer), std::move(change.topic)});
    } else {
      swarm_->emit(std::string(name()), Unsubscribed{std::move(change.peer), std::move(change.topic)});
    }
  }
  for (auto& rejection : router_.take_rejections()) {
    swarm_->emit(std::string(name()), MessageRejected{std::move(rejection.peer), std::move(rejection.reason)});
  }
  for (const PeerId& peer : router_.take_disconnects()) {
    auto link = links_.find(peer);
    if (link == links_.end()) continue;
    // Iterates over a copy, because handling a ConnectionClosed event changes this list and may
    // erase the whole link.
    for (const ConnectionId connection : std::vector<ConnectionId>(link->second.connections)) swarm_->close_connection(connection);
  }
  for (const auto& request : router_.take_dial_requests()) {
    for (const auto& address : request.addresses) {
      // Any peer id in the address is replaced by the requested one. The addresses are tried in
      // order until a dial is accepted.
      if (swarm_->dial(address.without_peer_id().with_peer_id(request.peer))) break;
    }
  }
}

Task<void> GossipsubBehaviour::write_loop(PeerId peer) {
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  // Counts failed opens and writes since the last stream that opened; the third one ends the
  // writer.
  int failures = 0;
  while (true) {
    auto link = links_.find(peer);
    if (link == links_.end()) co_return;
    std::shared_ptr<Signal> wake = link->second.wake;
    if (!link->second.outbound) {
      // front() is valid because a link is erased as soon as its last connection closes.
      const ConnectionId connection = link->second.connections.front();
      try {
        auto stream = co_await swarm->open_stream(connection, protocols());
        // The peer may have left while the stream was opening, so the old iterator cannot be used,
        // and a stream without a link is reset.
        link = links_.find(peer);
        if (link == links_.end()) {
          stream->reset();
          co_return;
        }
        stream->set_keep_alive(link->second.in_mesh);
        link->second.outbound = stream;
        router_.set_peer_kind(peer, kind_of_protocol(stream->protocol()), true);
        failures = 0;
        flush();
      } catch (const std::exception& error) {
        if (!links_.contains(peer)) co_return;
        if (refused_by_peer(error)) {
          router_.set_peer_kind(peer, PeerKind::NotSupported);
          swarm->emit(std::string(name()), NotSupported{peer});
          co_return;
        }
        // The connection went away under us (another may carry on), or the peer stalled.
        if (++failures >= 3) {
          // Marking the peer makes the router drop its queue and stop queueing for it, as no
          // writer is left. No event is emitted, since the peer did not refuse the protocol.
          router_.set_peer_kind(peer, PeerKind::NotSupported);
          co_return;
        }
        continue;
      }
      continue;
    }
    // Output is taken only once a stream exists. Until then it stays in the router, where the
    // queue limits count it.
    Router::Outbox outbox = router_.take_output(peer);
    if (outbox.empty()) {
      co_await wake->wait();
      continue;
    }
    Bytes bytes = std::move(outbox.priority);
    append(bytes, outbox.normal);
    std::shared_ptr<Stream> stream = link->second.outbound;
    try {
      co_await stream->write(bytes);
    } catch (const std::exception&) {
      // What was on its way is lost, as on any broken stream; the next output opens a new one.
      auto current = links_.find(peer);
      if (current == links_.end()) co_return;
      // Clears the stream only if it is still the one that failed.
      if (current->second.outbound == stream) current->second.outbound.reset();
      if (++failures >= 3) co_return;
    }
  }
}

Task<void> GossipsubBehaviour::serve_inbound(std::shared_ptr<Stream> stream, ConnectionInfo connection) {
  auto self = shared_from_this();
  stream->ignore_for_keep_alive();
  auto link = links_.find(connection.peer);
  if (link == links_.end()) {
    stream->reset();
    co_return;
  }
  // One inbound stream per peer: a new one replaces the old.
  if (link->second.inbound) link->second.inbound->reset();
  link->second.inbound = stream;
  router_.set_peer_kind(connection.peer, kind_of_protocol(stream->protocol()));

  const size_t max_frame = config_.max_transmit_size;
  Bytes buffer;
  // Offset of the first unconsumed byte. Two frames with 10-byte payloads and 1-byte prefixes move
  // it from 0 to 11 to 22, and the buffer is then trimmed once instead of per frame.
  size_t start = 0;
  std::vector<uint8_t> chunk(64 * 1024);
  try {
    while (true) {
      // Take every whole frame in the buffer.
      while (true) {
        const varint::Decoded length = varint::decode(ByteView(buffer).subspan(start));
        if (length.status == varint::Status::Invalid) throw StreamError("invalid frame length");
        if (length.status == varint::Status::NeedMore) break;
        // Checked on the prefix alone, before the payload is buffered, so a huge declared length
        // cannot make the buffer grow to match.
        if (length.value > max_frame) {
          router_.handle_malformed(connection.peer, "RPC of " + std::to_string(length.value) + " bytes is over the limit");
          flush();
          throw StreamError("RPC over the size limit");
        }
        const size_t end = start + length.length + static_cast<size_t>(length.value);
        // The frame is incomplete. start stays put, so the prefix is decoded again after the next
        // read.
        if (end > buffer.size()) break;
        const ByteView frame = ByteView(buffer).subspan(start + length.length, static_cast<size_t>(length.value));
        start = end;
        // The link may have gone during a read or an earlier flush(), and handle_malformed() does
        // not check that the peer is known.
        if (!links_.contains(connection.peer)) co_return;
        auto rpc = decode_rpc(frame);
        if (!rpc) {
          // The stream carries on after an undecodable RPC, because start already points past it
          // and the framing is intact.
          router_.handle_malformed(connection.peer, rpc.error());
        } else {
          router_.handle_rpc(connection.peer, std::move(*rpc), Clock::now());
        }
        flush();
      }
      if (start > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
      }
      const size_t n = co_await stream->read_some(chunk);
      if (n == 0) break;
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
  } catch (const std::exception&) {
    stream->reset();
  }
  auto current = links_.find(connection.peer);
  // A stream that was replaced must not clear its successor.
  if (current != links_.end() && current->second.inbound == stream) current->second.inbound.reset();
}

Task<void> GossipsubBehaviour::heartbeat_loop() {
  auto self = shared_from_this();
  asio::steady_timer timer(swarm_->executor());
  boost::system::error_code ignored;
  timer.expires_after(config_.heartbeat_initial_delay);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  while (true) {
    auto swarm = swarm_weak_.lock();
    if (!swarm) co_return;
    router_.heartbeat(Clock::now());
    flush();
    // The strong reference is dropped before sleeping, so this loop does not keep the swarm alive
    // between beats and ends once the swarm is gone.
    swarm.reset();
    timer.expires_after(config_.heartbeat_interval);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace p2p::gossipsub
