// What a hostile peer can make one of our swarms hold or do, each against the real stack on loopback:
// stalled identify pushes, circuits offered without a reservation, hole punches with many addresses,
// and a gossip subscriber that never reads. Each case ends with a well-behaved peer served.
#include <gtest/gtest.h>

#include <iostream>

#include "p2p/protocols/dcutr/dcutr.h"
#include "p2p/protocols/gossipsub/rpc.h"
#include "p2p/swarm/upgrader.h"
#include "p2p/transport/relay/message.h"
#include "swarm_harness.h"

namespace p2p::testing {
namespace {

// The varint prefix of a 65,536-byte message, and nothing after it.
const Bytes kLongPrefix{0x80, 0x80, 0x04};

std::vector<std::shared_ptr<Stream>> open_streams(TestNode& from, ConnectionId id, const std::string& protocol, size_t count,
                                                  Bytes first_bytes) {
  auto swarm = from.call([&] { return from.swarm().shared_from_this(); });
  return from.run<std::vector<std::shared_ptr<Stream>>>([=]() -> Task<std::vector<std::shared_ptr<Stream>>> {
    std::vector<std::shared_ptr<Stream>> streams;
    for (size_t i = 0; i < count; ++i) {
      try {
        std::vector<std::string> protocols{protocol};
        auto stream = co_await swarm->open_stream(id, std::move(protocols));
        co_await stream->write(first_bytes);
        streams.push_back(std::move(stream));
      } catch (const StreamError&) {
        // refused: the victim may reset what is over its cap
      }
    }
    co_return streams;
  });
}

void wait_closed_towards(TestNode& node, const PeerId& peer) {
  node.wait_for([&](const SwarmEvent& e) {
    const auto* closed = std::get_if<ConnectionClosed>(&e);
    return closed != nullptr && closed->peer == peer;
  });
}

// A peer announces long pushes and sends nothing more: the node holds two of them per connection,
// with buffers of what arrived (nothing), and they do not keep the connection from its idle time-out.
TEST(HostilePeer, StalledIdentifyPushesHoldNoBufferAndNoConnection) {
  NodeOptions options;
  options.swarm.idle_timeout = 1s;
  options.identify.message_timeout = 300s;  // only the idle time-out can end the connection here
  TestNode victim(options);
  serve_echo(victim);
  TestNode hostile;
  const Multiaddr address = victim.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(victim.id());
  const ConnectionId id = dial_and_wait(hostile, victim, address);
  victim.behaviour_event<identify::Received>([&](const auto& r) { return r.peer == hostile.id(); });
  hostile.behaviour_event<identify::Received>([&](const auto& r) { return r.connection == id; });

  // An echo stream holds the connection while the pushes are opened.
  auto anchor = open_streams(hostile, id, std::string(kEcho), 1, Bytes{1});
  ASSERT_EQ(anchor.size(), 1u);
  auto pushes = open_streams(hostile, id, std::string(identify::kPushProtocol), 16, kLongPrefix);
  victim.wait_until([&] { return victim.identify().pushes_in_progress() == identify::kMaxPushesPerConnection; });
  const size_t held = victim.call([] { return partial_message_bytes(); });
  std::cout << "bytes held for " << pushes.size() << " announced 64 KiB pushes: " << held << "\n";
  EXPECT_LE(held, identify::kMaxPushesPerConnection * 512);

  hostile.call([&] { anchor.clear(); });
  wait_closed_towards(victim, hostile.id());
  EXPECT_EQ(victim.call([&] { return victim.identify().pushes_in_progress(); }), 0u);
  hostile.call([&] { pushes.clear(); });

  // A well-behaved peer connects and its push (a new listen address) is taken.
  TestNode good;
  dial_and_wait(good, victim, address);
  const Multiaddr good_listens = good.listen("/ip4/127.0.0.1/tcp/0");
  auto pushed = victim.behaviour_event<identify::Received>([&](const identify::Received& r) {
    const auto& listed = r.info.listen_addresses;
    return r.peer == good.id() && std::find(listed.begin(), listed.end(), good_listens) != listed.end();
  });
  EXPECT_TRUE(pushed);
}

// A push that starts and stalls is reset at the message deadline, and its buffer given back.
TEST(HostilePeer, APushStalledMidMessageIsResetAtItsDeadline) {
  NodeOptions options;
  options.identify.message_timeout = 300ms;
  TestNode victim(options);
  TestNode hostile;
  const Multiaddr address = victim.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(victim.id());
  const ConnectionId id = dial_and_wait(hostile, victim, address);
  Bytes partial = kLongPrefix;
  partial.resize(partial.size() + 3000, 7);
  auto pushes = open_streams(hostile, id, std::string(identify::kPushProtocol), 1, partial);
  ASSERT_EQ(pushes.size(), 1u);
  auto stream = pushes.front();
  const bool reset = hostile.run<bool>([stream]() -> Task<bool> {
    std::array<uint8_t, 64> buffer{};
    try {
      while (co_await stream->read_some(buffer) > 0) {
      }
    } catch (const StreamError&) {
      co_return true;
    }
    co_return false;
  });
  EXPECT_TRUE(reset);
  victim.wait_until([&] { return victim.identify().pushes_in_progress() == 0; });
  EXPECT_EQ(victim.call([] { return partial_message_bytes(); }), 0u);
  hostile.call([&] { pushes.clear(); stream.reset(); });
}

// ---- circuits and hole punches ----

// The raw bytes of a circuit, for our side of a hand-made relay.
class StreamBytes final : public ByteStream {
 public:
  explicit StreamBytes(std::shared_ptr<Stream> inner) : inner_(std::move(inner)) {}
  Task<void> write(ByteView data) override { co_await inner_->write(data); }
  Task<void> close_write() override { co_await inner_->close_write(); }
  void reset() override { inner_->reset(); }

 protected:
  Task<size_t> read_from_source(std::span<uint8_t> into) override { co_return co_await inner_->read_some(into); }

 private:
  std::shared_ptr<Stream> inner_;
};

class UpgradeOver final : public PendingConnection {
 public:
  UpgradeOver(std::shared_ptr<Swarm> swarm, std::shared_ptr<Stream> stream, PeerId peer, Multiaddr local, Multiaddr remote)
      : swarm_(std::move(swarm)), stream_(std::move(stream)), peer_(std::move(peer)), local_(std::move(local)),
        remote_(std::move(remote)) {}
  Task<AuthenticatedConnection> establish() override {
    auto connection = co_await swarm_->upgrader()->upgrade(std::make_unique<StreamBytes>(stream_), Side::Listener, peer_);
    connection.local_address = local_;
    connection.remote_address = remote_;
    co_return connection;
  }
  void abort() override { stream_->reset(); }

 private:
  std::shared_ptr<Swarm> swarm_;
  std::shared_ptr<Stream> stream_;
  PeerId peer_;
  Multiaddr local_;
  Multiaddr remote_;
};

// The hostile peer as a relay to itself: every HOP CONNECT is accepted and the circuit ends at it.
void relay_to_self(TestNode& node) {
  auto swarm = node.call([&] { return node.swarm().shared_from_this(); });
  node.call([&] {
    node.swarm().handle(std::string(relay::kHopProtocol), [swarm](std::shared_ptr<Stream> stream, ConnectionInfo info) -> Task<void> {
      (void)co_await read_length_prefixed(*stream, relay::kMaxMessage);
      relay::Message ok;
      ok.type = relay::kHopStatus;
      ok.status = static_cast<uint32_t>(relay::Status::Ok);
      co_await write_length_prefixed(*stream, relay::encode(relay::Message::Kind::Hop, ok));
      const Multiaddr local = info.endpoint.remote_address().without_peer_id().with(protocol_code::kP2pCircuit);
      InboundAttempt attempt;
      attempt.local_address = local;
      attempt.send_back_address = local.with_peer_id(info.peer);
      attempt.pending = std::make_unique<UpgradeOver>(swarm, stream, info.peer, attempt.local_address, attempt.send_back_address);
      swarm->accept_inbound(std::move(attempt));
    });
  });
}

// Runs a hole punch as the initiator on `id`, offering `addresses`; false when the peer refused.
bool punch(TestNode& from, ConnectionId id, std::vector<Multiaddr> addresses) {
  auto swarm = from.call([&] { return from.swarm().shared_from_this(); });
  return from.run<bool>([=]() -> Task<bool> {
    try {
      std::vector<std::string> protocols{std::string(dcutr::kProtocol)};
      auto stream = co_await swarm->open_stream(id, std::move(protocols));
      // Encoded before each co_await: a temporary message inside one is not safe with every compiler.
      const Bytes connect = dcutr::encode(dcutr::HolePunch{dcutr::kConnect, addresses});
      const Bytes sync = dcutr::encode(dcutr::HolePunch{dcutr::kSync, {}});
      co_await write_length_prefixed(*stream, connect);
      (void)co_await read_length_prefixed(*stream, dcutr::kMaxMessage);
      co_await write_length_prefixed(*stream, sync);
      std::array<uint8_t, 64> buffer{};
      while (co_await stream->read_some(buffer) > 0) {
      }
      co_return true;
    } catch (const StreamError&) {
      co_return false;
    }
  });
}

// Any connected peer may offer us a circuit; we asked for none, so every one is refused. A hole punch
// runs only on a relayed connection we dialled, and dials a few of the peer's addresses however many
// it offers.
TEST(HostilePeer, UnaskedCircuitsAreRefusedAndHolePunchesDialAFewAddresses) {
  NodeOptions options;
  options.dcutr.emplace();
  options.dcutr->dial_non_public = true;  // the peer's addresses are loopback ones here
  TestNode victim(options);
  TestNode hostile;
  const Multiaddr victim_address = victim.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(victim.id());
  const Multiaddr hostile_address = hostile.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(hostile.id());
  const ConnectionId direct = dial_and_wait(hostile, victim, victim_address);

  // A STOP on the direct connection: refused with NO_RESERVATION, and no connection comes of it.
  relay::Message stop;
  stop.type = relay::kStopConnect;
  stop.peer = relay::PeerInfo{hostile.id().bytes(), {}};
  auto stops = open_streams(hostile, direct, std::string(relay::kStopProtocol), 1, {});
  ASSERT_EQ(stops.size(), 1u);
  auto stop_stream = stops.front();
  const Bytes answer = hostile.run<Bytes>([stop_stream, stop]() -> Task<Bytes> {
    co_await write_length_prefixed(*stop_stream, relay::encode(relay::Message::Kind::Stop, stop));
    co_return co_await read_length_prefixed(*stop_stream, relay::kMaxMessage);
  });
  auto status = relay::decode(relay::Message::Kind::Stop, answer);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->type, relay::kStopStatus);
  EXPECT_EQ(status->status, static_cast<uint32_t>(relay::Status::NoReservation));
  EXPECT_EQ(victim.call([&] { return victim.relay_client().refused_stops(); }), 1u);
  hostile.call([&] { stops.clear(); stop_stream.reset(); });

  // Many addresses of the peer's choosing (nothing listens there; loopback only).
  std::vector<Multiaddr> offered;
  for (uint16_t port = 1; port <= 32; ++port) offered.push_back(*Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port)));

  // On the direct connection a hole punch is refused before anything is dialled.
  EXPECT_FALSE(punch(hostile, direct, offered));
  auto refused = victim.behaviour_event<dcutr::Event>([](const dcutr::Event&) { return true; });
  EXPECT_TRUE(refused->dialled.empty());
  EXPECT_EQ(refused->error, "not a relayed connection");

  // On a relayed connection the victim dialled (through the hostile peer, to the hostile peer).
  relay_to_self(hostile);
  const Multiaddr circuit = hostile_address.with(protocol_code::kP2pCircuit).with_peer_id(hostile.id());
  ASSERT_TRUE(victim.call([&] { return victim.swarm().dial(circuit); }));
  auto relayed = std::get<ConnectionEstablished>(hostile.wait_for([&](const SwarmEvent& e) {
    const auto* c = std::get_if<ConnectionEstablished>(&e);
    return c != nullptr && c->peer == victim.id() && c->endpoint.send_back_address.has(protocol_code::kP2pCircuit);
  }));
  EXPECT_TRUE(punch(hostile, relayed.connection, offered));
  auto punched = victim.behaviour_event<dcutr::Event>([](const dcutr::Event& e) { return e.error.empty(); });
  std::cout << "addresses offered: " << offered.size() << ", dialled: " << punched->dialled.size() << "\n";
  EXPECT_EQ(punched->dialled.size(), dcutr::Config{}.max_dials);

  // A well-behaved peer still connects.
  TestNode good;
  dial_and_wait(good, victim, victim_address);
}

// ---- gossip ----

// A subscriber that joins the mesh and never reads what we send: its control queue stays within its
// cap (hints dropped, or the peer), while the publisher's messages are all delivered.
TEST(HostilePeer, ASubscriberThatNeverReadsKeepsItsControlQueueWithinTheCap) {
  const gossipsub::TopicId topic = "missions";
  NodeOptions options;
  options.gossipsub.emplace();
  options.gossipsub->heartbeat_interval = 100ms;
  options.gossipsub->heartbeat_initial_delay = 100ms;
  NodeOptions victim_options = options;
  victim_options.gossipsub->max_control_queue_bytes = 16 * 1024;
  victim_options.gossipsub->max_send_queue_bytes = 64 * 1024;
  TestNode victim(victim_options);
  TestNode publisher(options);
  TestNode hostile;
  auto unread = std::make_shared<std::vector<std::shared_ptr<Stream>>>();
  hostile.call([&] {
    hostile.swarm().handle(std::string(gossipsub::kProtocolV12), [unread](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
      unread->push_back(std::move(stream));
      co_return;
    });
  });
  victim.call([&] { victim.gossipsub().subscribe(topic); });
  publisher.call([&] { publisher.gossipsub().subscribe(topic); });
  const Multiaddr address = victim.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(victim.id());
  const ConnectionId id = dial_and_wait(hostile, victim, address);

  gossipsub::ControlMessage graft;
  graft.graft.push_back({topic});
  Bytes join;
  gossipsub::append_frame(join, gossipsub::encode_rpc({gossipsub::SubOpts{true, topic}}, graft));
  auto joined = open_streams(hostile, id, std::string(gossipsub::kProtocolV12), 1, join);
  ASSERT_EQ(joined.size(), 1u);
  victim.wait_until([&] {
    const auto mesh = victim.gossipsub().router().mesh_peers(topic);
    return std::find(mesh.begin(), mesh.end(), hostile.id()) != mesh.end();
  });
  dial_and_wait(publisher, victim, address);
  publisher.behaviour_event<gossipsub::Subscribed>([&](const gossipsub::Subscribed& s) { return s.peer == victim.id(); });

  size_t most = 0;
  auto sample = [&] {
    auto& router = victim.gossipsub().router();
    most = std::max(most, router.queued_control_bytes(hostile.id()));
    return router.counters().delivered;
  };
  constexpr size_t kMessages = 1500;
  const std::string filler(1500, 'x');
  for (size_t i = 0; i < kMessages; ++i) {
    auto published = publisher.call([&] { return publisher.gossipsub().publish(topic, as_bytes(std::to_string(i) + filler)); });
    ASSERT_TRUE(published) << published.error();
    if (i % 50 == 0) victim.call(sample);
  }
  victim.wait_until([&] { return sample() >= kMessages; }, 60s);
  const auto counters = victim.call([&] { return victim.gossipsub().router().counters(); });
  std::cout << "largest control queue seen: " << most << " bytes; hints dropped: " << counters.dropped_control
            << ", peers dropped: " << counters.dropped_peers << "\n";
  EXPECT_LE(most, 16u * 1024);
  EXPECT_GT(counters.dropped_control + counters.dropped_peers, 0u);
  hostile.call([&] {
    joined.clear();
    unread->clear();
  });
}

}  // namespace
}  // namespace p2p::testing
