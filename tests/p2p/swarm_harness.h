/*
 * Builds a real node with its transports and behaviours and gives the test thread blocking calls
 * to drive it. The loop thread owns the swarm and runs a coroutine that appends each event to a
 * log; the test thread searches that log under a mutex and sleeps on a condition variable between
 * additions. The log is not trimmed, so a wait can be met by an event that came before it. The
 * free functions at the end add an echo protocol and a dial that returns once the connection is
 * up; the echo handler must be registered before a peer opens such a stream.
 */
#pragma once
// A swarm on its own event-loop thread, with every event it reports collected for the test to wait
// on. Calls into the swarm hop onto its thread and wait for the answer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "p2p/protocols/dcutr/dcutr.h"
#include "p2p/protocols/gossipsub/gossipsub.h"
#include "p2p/protocols/identify/identify.h"
#include "p2p/protocols/kad/kademlia.h"
#include "p2p/protocols/ping/ping.h"
#include "p2p/swarm/swarm.h"
#include "p2p/transport/address_forms.h"
#include "p2p/transport/dns/dns.h"
#include "p2p/transport/quic/quic_transport.h"
#include "p2p/transport/relay/relay_transport.h"
#include "p2p/transport/tcp/tcp_transport.h"
#include "p2p/transport/websocket/websocket_transport.h"

namespace p2p::testing {

using namespace std::chrono_literals;

struct NodeOptions {
  SwarmConfig swarm;
  quic::Settings quic;
  identify::Config identify;
  ping::Config ping;
  std::optional<gossipsub::Config> gossipsub;  // added when set, in the node's order
  std::optional<kad::Config> kad;
  std::optional<dcutr::Config> dcutr;  // with the relay client, as the node has them
};

class TestNode {
 public:
  explicit TestNode(NodeOptions options = {}) : work_(io_.get_executor()) {
    // The work guard keeps run() from returning while nothing is queued yet, so the loop is ready
    // for the call that builds the swarm.
    thread_ = std::thread([this] { io_.run(); });
    call([&] {
      const Ed25519Keypair key = Ed25519Keypair::generate();
      swarm_ = Swarm::create(io_.get_executor(), key, options.swarm);
      if (options.dcutr) {
        // Transport and client come as a pair: the transport goes in here, the client is kept and
        // added further down as a behaviour.
        auto [relay_transport, relay_client] = relay::make_relay_client();
        swarm_->add_transport(std::move(relay_transport));
        relay_client_ = relay_client;
      }
      swarm_->add_transport(std::make_unique<WebSocketTransport>(swarm_->upgrader()));
      swarm_->add_transport(std::make_unique<DnsTransport>(swarm_->executor(), std::make_unique<TcpTransport>(swarm_->upgrader())));
      auto quic = QuicTransport::create(swarm_->executor(), swarm_->identity(), options.quic);
      if (!quic) throw std::runtime_error(quic.error());
      // Taken before the unique_ptr moves into the DNS wrapper; the move leaves the object where
      // it is, so the pointer stays good while the swarm holds the transport.
      quic_ = quic->get();
      swarm_->add_transport(std::make_unique<DnsTransport>(swarm_->executor(), std::move(*quic)));
      swarm_->add_behaviour(std::make_shared<ping::PingBehaviour>(options.ping));
      if (options.gossipsub) {
        gossipsub_ = std::make_shared<gossipsub::GossipsubBehaviour>(*options.gossipsub, key);
        swarm_->add_behaviour(gossipsub_);
      }
      if (options.kad) {
        kad_ = std::make_shared<kad::KademliaBehaviour>(*options.kad);
        swarm_->add_behaviour(kad_);
      }
      if (options.dcutr) {
        swarm_->add_behaviour(relay_client_);
        swarm_->add_behaviour(std::make_shared<dcutr::DcutrBehaviour>(*options.dcutr));
      }
      identify_ = std::make_shared<identify::IdentifyBehaviour>(options.identify);
      swarm_->add_behaviour(identify_);
      // Started in the same call that builds the swarm, so collecting is set up before a test can
      // listen or dial. The coroutine holds its own shared_ptr to the swarm.
      asio::co_spawn(io_, collect(swarm_), asio::detached);
    });
  }

  ~TestNode() {
    // Shutdown needs the loop still running, so it comes first. The collector never finishes by
    // itself, hence stop() as well as dropping the guard; the join must precede the destruction of
    // the members that thread uses.
    call([&] { swarm_->shutdown(); });
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs `work` on the swarm's thread and returns its result.
  template <typename F>
  auto call(F work) -> decltype(work()) {
    using Result = decltype(work());
    std::packaged_task<Result()> task(std::move(work));
    auto future = task.get_future();
    // The task carries a result or an exception back through the future. Calling this from the
    // loop thread would deadlock, because that thread would wait for a task only it can run.
    asio::post(io_, [&task] { task(); });
    return future.get();
  }

  // Runs a coroutine on the swarm's thread and waits for it (rethrowing what it throws).
  template <typename T>
  T run(std::function<Task<T>()> make) {
    // A coroutine lambda's captures live in the lambda object, not in the coroutine frame. The
    // wrapper owns a copy of `make`, which keeps them alive until the coroutine ends.
    auto future = asio::co_spawn(io_, [make]() -> Task<T> { co_return co_await make(); }, asio::use_future);
    return future.get();
  }

  // These accessors do not hop threads, so use what they return inside call or run. The gossipsub,
  // kad and relay client pointers are null unless their option was set.
  Swarm& swarm() { return *swarm_; }
  gossipsub::GossipsubBehaviour& gossipsub() { return *gossipsub_; }
  kad::KademliaBehaviour& kad() { return *kad_; }
  QuicTransport& quic() { return *quic_; }
  identify::IdentifyBehaviour& identify() { return *identify_; }
  relay::RelayClient& relay_client() { return *relay_client_; }
  PeerId id() { return swarm_->local_peer_id(); }
  Executor executor() { return io_.get_executor(); }

  // Listens and waits for the first concrete address of that listener.
  Multiaddr listen(const std::string& address) {
    auto id = call([&] { return swarm_->listen(*Multiaddr::parse(address)); });
    if (!id) throw std::runtime_error(id.error());
    const ListenerId listener = *id;
    // Matching on the listener id skips addresses reported for earlier listeners of this node.
    // Asking for port 0 returns the port really bound.
    SwarmEvent event = wait_for([&](const SwarmEvent& e) {
      const auto* added = std::get_if<NewListenAddr>(&e);
      return added != nullptr && added->listener == listener;
    });
    return std::get<NewListenAddr>(event).address;
  }

  // Waits until an event (new or already seen) satisfies `match`; throws after the deadline.
  SwarmEvent wait_for(const std::function<bool(const SwarmEvent&)>& match, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<SwarmEvent> found;
    // Each wake-up rescans from the oldest event, so the earliest match wins. `match` runs with
    // the mutex held: it must not use call or the other waiting methods, since the collector may
    // be blocked on that same mutex.
    const bool ok = changed_.wait_for(lock, timeout, [&] {
      for (const auto& event : events_) {
        if (match(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    if (!ok) throw std::runtime_error("timed out waiting for a swarm event");
    return *found;
  }

  // Waits until `condition`, run on the swarm's thread, holds: checked at every event and at least
  // every few milliseconds (for state that changes without an event); throws after the deadline.
  void wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!call(condition)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out waiting for a condition");
      std::unique_lock lock(mutex_);
      // An event that lands between the check and this lock is already in the count and wakes
      // nobody; the 10ms limit bounds that delay.
      const size_t seen = events_.size();
      changed_.wait_for(lock, 10ms, [&] { return events_.size() != seen; });
    }
  }

  // Waits until at least `count` events of type E were reported.
  template <typename E>
  void wait_count(size_t count, std::chrono::milliseconds timeout = 20s) {
    // Counts from the node's start, so waiting for one more event means passing the present count
    // plus one.
    std::unique_lock lock(mutex_);
    const bool ok = changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& event : events_) if (std::holds_alternative<E>(event)) ++seen;
      return seen >= count;
    });
    if (!ok) throw std::runtime_error("timed out waiting for swarm events");
  }

  template <typename E>
  std::vector<E> events_of() {
    std::lock_guard lock(mutex_);
    std::vector<E> out;
    for (const auto& event : events_) {
      if (const auto* e = std::get_if<E>(&event)) out.push_back(*e);
    }
    return out;
  }

  template <typename E>
  std::optional<E> behaviour_event(const std::function<bool(const E&)>& match, std::chrono::milliseconds timeout = 20s) {
    SwarmEvent event = wait_for(
        [&](const SwarmEvent& e) {
          const auto* b = std::get_if<BehaviourEvent>(&e);
          if (b == nullptr) return false;
          // The payload is a std::any, and the pointer cast gives null for another type, so other
          // behaviours' events are passed over. A time-out throws, so the returned optional is
          // always filled.
          const auto* typed = std::any_cast<E>(&b->event);
          return typed != nullptr && match(*typed);
        },
        timeout);
    return std::any_cast<E>(std::get<BehaviourEvent>(event).event);
  }

 private:
  Task<void> collect(std::shared_ptr<Swarm> swarm) {
    while (true) {
      SwarmEvent event = co_await swarm->next_event();
      // Locked only after the await, so the mutex is never held while the coroutine is suspended.
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    }
  }

  // Declared first so that it is destroyed last, after the members that were built on its
  // executor.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<Swarm> swarm_;
  std::shared_ptr<gossipsub::GossipsubBehaviour> gossipsub_;
  std::shared_ptr<kad::KademliaBehaviour> kad_;
  QuicTransport* quic_ = nullptr;  // owned by the swarm
  std::shared_ptr<identify::IdentifyBehaviour> identify_;
  std::shared_ptr<relay::RelayClient> relay_client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SwarmEvent> events_;
};

inline constexpr std::string_view kEcho = "/test/echo/1.0.0";

inline void serve_echo(TestNode& node) {
  node.call([&] {
    node.swarm().handle(std::string(kEcho), [](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
      std::array<uint8_t, 8192> buffer{};
      while (true) {
        const size_t n = co_await stream->read_some(buffer);
        // Zero bytes means the client finished writing; closing our side in turn ends the client's
        // read loop.
        if (n == 0) break;
        co_await stream->write(ByteView(buffer.data(), n));
      }
      co_await stream->close_write();
    });
  });
}

// Opens an echo stream to `connection`, sends `size` bytes and checks they come back.
inline Task<void> echo_round_trip(std::shared_ptr<Swarm> swarm, ConnectionId connection, size_t size) {
  std::vector<std::string> protocols{std::string(kEcho)};
  auto stream = co_await swarm->open_stream(connection, std::move(protocols));
  Bytes sent(size);
  // On connection 3 the bytes run 3, 10, 17 and so on, wrapping at 256, so lost or shifted data
  // shows up in the comparison.
  for (size_t i = 0; i < size; ++i) sent[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(connection));
  co_await stream->write(sent);
  // Without this the echo handler would go on waiting for data and the loop below would never see
  // the end.
  co_await stream->close_write();
  Bytes received;
  std::array<uint8_t, 4096> buffer{};
  while (true) {
    const size_t n = co_await stream->read_some(buffer);
    if (n == 0) break;
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (received != sent) throw StreamError("echo came back different");
}

inline ConnectionId dial_and_wait(TestNode& from, TestNode& to, const Multiaddr& address) {
  auto dialled = from.call([&] { return from.swarm().dial(address); });
  if (!dialled) throw std::runtime_error(dialled.error());
  const PeerId target = to.id();
  const ConnectionId id = *dialled;
  // Checking the peer as well matters for addresses without a peer id. A dial that fails later is
  // not looked for, so it shows up as a time-out.
  auto event = from.wait_for([&](const SwarmEvent& e) {
    const auto* established = std::get_if<ConnectionEstablished>(&e);
    return established != nullptr && established->connection == id && established->peer == target;
  });
  return std::get<ConnectionEstablished>(event).connection;
}

}  // namespace p2p::testing
