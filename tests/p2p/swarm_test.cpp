// Two (or more) of our swarms on loopback: TCP and WebSocket connections with identify and ping,
// streams, time-outs, and the hostile cases that must leave good peers served.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "p2p/protocols/dcutr/dcutr.h"
#include "p2p/swarm_harness.h"

namespace p2p::testing {
namespace {

// Both rounds use the same two nodes, so in the second round the logs still hold the first round's
// events and the TCP connection may still be up. The filters below have to tell the rounds apart.
TEST(Swarm, TcpAndWebSocketConnectionsIdentifyAndPingBothWays) {
  NodeOptions options;
  options.identify.protocol_version = "/test/1.0.0";
  TestNode listener(options);
  TestNode dialer(options);
  for (const std::string listen_on : {"/ip4/127.0.0.1/tcp/0", "/ip4/127.0.0.1/tcp/0/ws"}) {
    SCOPED_TRACE(listen_on);
    const Multiaddr address = listener.listen(listen_on);
    // With the peer id in the address, the dial also demands that identity, and the id appears in
    // the endpoint text compared below.
    const Multiaddr target = address.with_peer_id(listener.id());
    const ConnectionId id = dial_and_wait(dialer, listener, target);

    // Already in the log, because dial_and_wait saw it; this returns at once with the full event.
    auto dialer_side = std::get<ConnectionEstablished>(dialer.wait_for([&](const SwarmEvent& e) {
      const auto* c = std::get_if<ConnectionEstablished>(&e);
      return c != nullptr && c->connection == id;
    }));
    EXPECT_EQ(dialer_side.endpoint.debug(),
              "Dialer { address: " + target.to_string() + ", role_override: Dialer, port_use: Reuse }");
    // `id` is the dialer's number for the connection, so the listener's side is found by peer.
    // Both rounds have the same peer, and whether the local address contains /ws picks the right
    // one.
    auto listener_side = std::get<ConnectionEstablished>(listener.wait_for([&](const SwarmEvent& e) {
      const auto* c = std::get_if<ConnectionEstablished>(&e);
      return c != nullptr && c->peer == dialer.id() && c->endpoint.local_address.has(protocol_code::kWs) ==
                                                          address.has(protocol_code::kWs);
    }));
    // The expected text is built from the event's own addresses, so this checks the layout; the
    // next check looks at the address itself.
    EXPECT_EQ(listener_side.endpoint.debug(), "Listener { local_addr: " + listener_side.endpoint.local_address.to_string() +
                                                  ", send_back_addr: " + listener_side.endpoint.send_back_address.to_string() + " }");
    EXPECT_TRUE(listener_side.endpoint.send_back_address.to_string().starts_with("/ip4/127.0.0.1/tcp/"));

    auto identified = dialer.behaviour_event<identify::Received>([&](const auto& r) { return r.connection == id; });
    EXPECT_EQ(identified->info.protocol_version, "/test/1.0.0");
    // A peer id derives from the public key, so this ties the key sent in identify to the node
    // that was dialled.
    EXPECT_EQ(PeerId::from_public_key(*identified->info.public_key), listener.id());
    const auto& protocols = identified->info.protocols;
    for (const auto* expected : {"/ipfs/id/1.0.0", "/ipfs/id/push/1.0.0", "/ipfs/ping/1.0.0"}) {
      EXPECT_NE(std::find(protocols.begin(), protocols.end(), expected), protocols.end()) << expected;
    }
    EXPECT_TRUE(listener.behaviour_event<identify::Received>([&](const auto& r) { return r.peer == dialer.id(); }));
    // A ping event without a round-trip time does not count, so both directions need a ping that
    // was answered.
    EXPECT_TRUE(dialer.behaviour_event<ping::Event>([&](const auto& p) { return p.connection == id && p.rtt; }));
    EXPECT_TRUE(listener.behaviour_event<ping::Event>([&](const auto& p) { return p.peer == dialer.id() && p.rtt; }));
  }
}

// Hole punching needs our dial to leave from the port we listen on, to several peers at once and while
// the listener keeps accepting; without a listener for the family the dial goes out all the same and
// the caller hears why the port was not kept.
TEST(Swarm, PortReusingTcpDialsLeaveFromTheListeningPort) {
  TestNode dialer;
  TestNode first;
  TestNode second;
  auto port_of_address = [](const Multiaddr& address) { return tcp_endpoint(address)->port(); };
  // The callback keeps a reference to `notes`, so the vector has to outlive the dial.
  auto dial_reusing = [](TestNode& from, const Multiaddr& target, std::vector<std::string>& notes) {
    DialOptions options;
    options.reuse_listen_port = true;
    options.port_reuse_unavailable = [&notes](const std::string& why) { notes.push_back(why); };
    auto dialled = from.call([&] { return from.swarm().dial(target, options); });
    if (!dialled) throw std::runtime_error(dialled.error());
    return *dialled;
  };
  // Gives the dialer's address as the far side sees it, whose port is the one the dial left from.
  // It finds the oldest connection from that peer in the log, so it serves only for a peer's first
  // connection.
  auto seen_from = [](TestNode& listener, const PeerId& peer) {
    auto event = listener.wait_for([&](const SwarmEvent& e) {
      const auto* c = std::get_if<ConnectionEstablished>(&e);
      return c != nullptr && c->peer == peer;
    });
    return std::get<ConnectionEstablished>(event).endpoint.send_back_address;
  };

  // No TCP listener yet: an ordinary port, and a note saying so.
  std::vector<std::string> notes;
  const Multiaddr first_address = first.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(first.id());
  dial_reusing(dialer, first_address, notes);
  const Multiaddr ordinary = seen_from(first, dialer.id());
  // The far side has reported the connection, so the dial has long since chosen its port and any
  // note about it has been made.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("no TCP listener for IPv4"), std::string::npos) << notes[0];

  const Multiaddr listening = dialer.listen("/ip4/127.0.0.1/tcp/0");
  // If the ordinary port happened to equal the listening port, the comparisons below would prove
  // nothing.
  ASSERT_NE(port_of_address(ordinary), port_of_address(listening));
  notes.clear();
  const Multiaddr second_address = second.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(second.id());
  const ConnectionId to_second = dial_reusing(dialer, second_address, notes);
  EXPECT_EQ(port_of_address(seen_from(second, dialer.id())), port_of_address(listening));
  // The same port again towards another peer, and the listener still takes connections.
  first.call([&] { first.swarm().close_connection(first.swarm().connections_to(dialer.id()).front()); });
  // The old connection must be gone first, or the wait after the next dial would be met by it.
  first.wait_until([&] { return first.swarm().connections_to(dialer.id()).empty(); });
  dial_reusing(dialer, first_address, notes);
  first.wait_until([&] { return !first.swarm().connections_to(dialer.id()).empty(); });
  // Asks the swarm for the live connection, because the log of `first` still begins with the one
  // that left from an ordinary port.
  const auto again = first.call([&] { return first.swarm().connection(first.swarm().connections_to(dialer.id()).front()); });
  EXPECT_EQ(port_of_address(again->endpoint.send_back_address), port_of_address(listening));
  // The message is evaluated only when the expectation fails, and then there is a note for front()
  // to return.
  EXPECT_TRUE(notes.empty()) << notes.front();
  TestNode inbound;
  // An inbound connection has to be accepted on the same port that two outgoing connections are
  // using.
  dial_and_wait(inbound, dialer, listening.with_peer_id(dialer.id()));
  // The connection to the second peer must have survived the later dial and accept on its local
  // port.
  EXPECT_TRUE(dialer.call([&] { return dialer.swarm().connection(to_second).has_value(); }));
}

// The expected lists show the order: our listen addresses, then external ones, then each observed
// host joined to the listen ports of its IP family. The comparison is of whole vectors, so order
// counts as well as content.
TEST(HolePunch, OffersListenAddressesAndTheirPublicSideBehindANat) {
  auto parse_all = [](std::vector<std::string> texts) {
    std::vector<Multiaddr> out;
    for (const auto& text : texts) out.push_back(*Multiaddr::parse(text));
    return out;
  };
  auto host_of = [](const std::string& text) { return Multiaddr::parse(text)->components().front(); };
  // The last address runs through a relay, and no expected list contains it.
  const auto listening = parse_all({"/ip4/10.2.0.2/udp/4101/quic-v1", "/ip4/10.2.0.2/tcp/4102", "/ip6/fd00::2/tcp/4103",
                                    "/ip4/1.2.3.4/tcp/1/p2p/12D3KooWHFrmLWTTDD4NodngtRMEVYsqdqC56JeBXqEt6XbtvNCv/p2p-circuit"});
  struct Case {
    std::vector<std::string> external;
    std::vector<std::string> observed;
    std::vector<std::string> offered;
  };
  const std::vector<Case> cases = {
      {{}, {}, {"/ip4/10.2.0.2/udp/4101/quic-v1", "/ip4/10.2.0.2/tcp/4102", "/ip6/fd00::2/tcp/4103"}},
      // An IPv4 public side predicts every IPv4 listen port there; a repeat adds nothing.
      {{"/ip4/5.6.7.8/tcp/9"},
       {"/ip4/11.0.0.3/tcp/55000", "/ip4/10.2.0.2/tcp/4102"},
       {"/ip4/10.2.0.2/udp/4101/quic-v1", "/ip4/10.2.0.2/tcp/4102", "/ip6/fd00::2/tcp/4103", "/ip4/5.6.7.8/tcp/9",
        "/ip4/11.0.0.3/udp/4101/quic-v1", "/ip4/11.0.0.3/tcp/4102"}},
      {{}, {"/ip6/2a00::9/tcp/1"}, {"/ip4/10.2.0.2/udp/4101/quic-v1", "/ip4/10.2.0.2/tcp/4102", "/ip6/fd00::2/tcp/4103", "/ip6/2a00::9/tcp/4103"}},
  };
  for (const auto& c : cases) {
    std::vector<Component> hosts;
    for (const auto& text : c.observed) hosts.push_back(host_of(text));
    std::vector<std::string> offered;
    for (const auto& address : dcutr::offered_addresses(listening, parse_all(c.external), hosts)) offered.push_back(address.to_string());
    EXPECT_EQ(offered, c.offered);
  }
}

// What a hole punch dials of the peer's addresses: IP addresses, public unless allowed, none of
// another peer or through a relay, no repeats, at most the configured few.
TEST(HolePunch, DialsOnlyAFewPublicIpAddressesOfThePeer) {
  const PeerId peer = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  const PeerId other = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  const std::vector<std::string> offered_texts = {
       "/ip4/127.0.0.1/tcp/1", "/ip4/10.1.0.2/tcp/2", "/ip4/192.168.1.2/tcp/3", "/ip4/100.64.0.1/tcp/4", "/ip4/169.254.1.1/tcp/5",
        "/ip6/::1/tcp/6", "/ip6/fd00::2/tcp/7", "/ip6/fe80::1/tcp/8", "/ip4/224.0.0.1/udp/9/quic-v1", "/dns4/example.com/tcp/10",
        "/ip4/11.0.0.2/tcp/4001/p2p/" + other.to_base58(), "/ip4/11.0.0.2/tcp/4001/p2p/" + peer.to_base58() + "/p2p-circuit",
        "/ip4/11.0.0.2/tcp/4001", "/ip4/11.0.0.2/tcp/4001/p2p/" + peer.to_base58(), "/ip6/2a00::9/udp/4001/quic-v1",
        "/ip6/::ffff:11.0.0.2/tcp/4002", "/ip6/::ffff:10.0.0.2/tcp/4002", "/ip6/2001:db8::1/tcp/1", "/ip4/5.6.7.8/tcp/1",
        "/ip4/5.6.7.9/tcp/1", "/ip4/5.6.7.10/tcp/1"};
  std::vector<Multiaddr> offered;
  for (const auto& text : offered_texts) offered.push_back(*Multiaddr::parse(text));
  // Strips the peer id to keep the expected lists short; the loop below checks the id separately.
  auto texts = [](const std::vector<Multiaddr>& addresses) {
    std::vector<std::string> out;
    for (const auto& address : addresses) out.push_back(address.without_peer_id().to_string());
    return out;
  };
  struct Case {
    dcutr::Config config;
    std::vector<std::string> dialled;
  };
  const std::vector<Case> cases = {
      {{}, {"/ip4/11.0.0.2/tcp/4001", "/ip6/2a00::9/udp/4001/quic-v1", "/ip6/::ffff:11.0.0.2/tcp/4002", "/ip4/5.6.7.8/tcp/1"}},
      {{.max_dials = 2}, {"/ip4/11.0.0.2/tcp/4001", "/ip6/2a00::9/udp/4001/quic-v1"}},
      {{.max_dials = 3, .dial_non_public = true}, {"/ip4/127.0.0.1/tcp/1", "/ip4/10.1.0.2/tcp/2", "/ip4/192.168.1.2/tcp/3"}},
  };
  for (const auto& c : cases) {
    const auto dialled = dcutr::addresses_to_dial(offered, peer, c.config);
    EXPECT_EQ(texts(dialled), c.dialled);
    // Every address to dial carries the peer's id, even where it was offered without one, so an
    // answer from someone else is refused.
    for (const auto& address : dialled) EXPECT_EQ(address.peer_id(), peer);
  }
}

// These errors come back from dial itself, so no event is awaited and nothing needs to listen on
// the ports named.
TEST(Swarm, DialsAreRefusedAtOnceForUnsupportedAddressesAndOurselves) {
  TestNode node;
  // The node's QUIC addresses end in /quic-v1; the plain /quic form is a different protocol, which
  // no transport here accepts.
  const auto quic = node.call([&] { return node.swarm().dial(*Multiaddr::parse("/ip4/127.0.0.1/udp/4001/quic")); });
  EXPECT_EQ(quic.error(), "MultiaddrNotSupported(/ip4/127.0.0.1/udp/4001/quic)");
  const auto wss = node.call([&] { return node.swarm().dial(*Multiaddr::parse("/ip4/127.0.0.1/tcp/1/wss")); });
  EXPECT_FALSE(wss);
  // Our own id at the end of the address is enough for the refusal, whatever the address in front
  // of it.
  const auto self = node.call([&] { return node.swarm().dial(Multiaddr::parse("/ip4/127.0.0.1/tcp/1")->with_peer_id(node.id())); });
  EXPECT_EQ(self.error(), "LocalPeerId");
}

TEST(Swarm, APeerWithAnotherIdThanTheDialledOneIsRefused) {
  TestNode listener;
  TestNode dialer;
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/tcp/0");
  const PeerId someone_else = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  // The dial is accepted at first, because the other side's identity is known only from the
  // handshake. The mismatch therefore arrives later as an event.
  ASSERT_TRUE(dialer.call([&] { return dialer.swarm().dial(address.with_peer_id(someone_else)); }));
  auto failed = std::get<OutgoingConnectionError>(
      dialer.wait_for([](const SwarmEvent& e) { return std::holds_alternative<OutgoingConnectionError>(e); }));
  EXPECT_NE(failed.error.find("peer id mismatch"), std::string::npos) << failed.error;
  // The refused peer must not have been reported as connected, not even briefly before the error.
  EXPECT_TRUE(dialer.events_of<ConnectionEstablished>().empty());
  // The same address with the right id works.
  dial_and_wait(dialer, listener, address.with_peer_id(listener.id()));
}

TEST(Swarm, DnsNamesAreResolvedBeforeDialling) {
  TestNode listener;
  TestNode dialer;
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/tcp/0");
  const uint16_t port = *port_of(address.components()[1]);
  for (const std::string form : {"/dns4/localhost/tcp/", "/dns/localhost/tcp/"}) {
    // The name carries no peer id; dial_and_wait still checks that the listener is the one that
    // answered.
    const Multiaddr named = *Multiaddr::parse(form + std::to_string(port));
    dial_and_wait(dialer, listener, named);
  }
  const auto ws = listener.listen("/ip4/127.0.0.1/tcp/0/ws");
  dial_and_wait(dialer, listener, *Multiaddr::parse("/dns4/localhost/tcp/" + std::to_string(*port_of(ws.components()[1])) + "/ws"));
  // The .invalid domain is reserved and never resolves. The lookup runs after dial has returned,
  // so the dial is accepted and the failure comes as an event.
  ASSERT_TRUE(dialer.call([&] { return dialer.swarm().dial(*Multiaddr::parse("/dns4/no-such-host.invalid/tcp/1")); }));
  // Takes the first dial error in the log, which is this one because each earlier dial was waited
  // for until it connected.
  auto failed = std::get<OutgoingConnectionError>(
      dialer.wait_for([](const SwarmEvent& e) { return std::holds_alternative<OutgoingConnectionError>(e); }));
  EXPECT_NE(failed.error.find("DNS resolution of no-such-host.invalid failed"), std::string::npos) << failed.error;
}

TEST(Swarm, ManyConcurrentStreamsEachCarryTheirOwnData) {
  TestNode listener;
  TestNode dialer;
  serve_echo(listener);
  const ConnectionId id = dial_and_wait(dialer, listener, listener.listen("/ip4/127.0.0.1/tcp/0"));
  // The coroutines below hold this shared_ptr, which keeps the swarm alive for as long as they
  // run.
  auto swarm = dialer.call([&] { return dialer.swarm().shared_from_this(); });
  dialer.run<void>([swarm, id]() -> Task<void> {
    // Plain integers are enough, since every coroutine here runs on the loop thread. They are
    // shared because each spawned coroutine keeps its own copy of the handle.
    auto failures = std::make_shared<int>(0);
    auto done = std::make_shared<int>(0);
    auto all_done = std::make_shared<Signal>(swarm->executor());
    constexpr int kStreams = 100;
    for (int i = 0; i < kStreams; ++i) {
      asio::co_spawn(swarm->executor(), [=]() -> Task<void> {
        try {
          // Lengths run from 65536 to 65635 bytes, a different one for each stream, so a reply
          // that belonged to another stream would not match.
          co_await echo_round_trip(swarm, id, 64 * 1024 + static_cast<size_t>(i));
        } catch (const std::exception&) {
          ++*failures;
        }
        // Counted after a failure too; otherwise one broken stream would leave the loop below
        // waiting for ever.
        ++*done;
        all_done->notify();
      }, asio::detached);
    }
    while (*done < kStreams) co_await all_done->wait();
    // Thrown on the loop thread and rethrown by run on the test thread, where it fails the test.
    if (*failures != 0) throw std::runtime_error(std::to_string(*failures) + " streams failed");
  });
}

TEST(Swarm, IdleConnectionsCloseAndBusyOnesStay) {
  NodeOptions options;
  // With a ping every 50ms, the twenty further pings awaited below take about a second, more than
  // two of these idle periods.
  options.swarm.idle_timeout = 400ms;
  options.ping.interval = 50ms;
  TestNode listener(options);
  TestNode dialer(options);
  serve_echo(listener);
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/tcp/0");
  auto swarm = dialer.call([&] { return dialer.swarm().shared_from_this(); });
  // A new connection is idle until a stream is held on it, and a busy machine may let it close
  // before the test gets there: dial again until one byte echoed through the held stream shows
  // both ends busy.
  ConnectionId id{};
  std::shared_ptr<Stream> held;
  // Counts every connection made, including those that closed too early; the listener must see all
  // of them close at the end.
  size_t dials = 0;
  while (!held) {
    ASSERT_LT(dials++, 50u) << "no connection stayed open long enough to hold a stream";
    id = dial_and_wait(dialer, listener, address);
    const std::string echo(kEcho);
    // Any failure on the way, such as the connection closing first, gives null and leads to
    // another dial.
    held = dialer.run<std::shared_ptr<Stream>>([swarm, id, echo]() -> Task<std::shared_ptr<Stream>> {
      try {
        std::vector<std::string> protocols{echo};
        auto stream = co_await swarm->open_stream(id, std::move(protocols));
        Bytes byte(1, 7);
        co_await stream->write(byte);
        // Cleared so that a 7 found after the read can only have come from the echo.
        byte[0] = 0;
        const size_t echoed = co_await stream->read_some(byte);
        if (echoed != 1 || byte[0] != 7) co_return nullptr;
        co_return stream;
      } catch (const std::exception&) {
        co_return nullptr;
      }
    });
  }
  // The held stream keeps the connection through many ping rounds (which do not count as work).
  const auto pings = [&] {
    size_t count = 0;
    for (const auto& b : dialer.events_of<BehaviourEvent>()) count += b.behaviour == "ping" ? 1u : 0u;
    return count;
  };
  const size_t before = pings();
  while (pings() < before + 20) {  // several idle periods long
    // Sleeps until one more behaviour event of any kind arrives and then recounts the pings,
    // rather than spinning.
    dialer.wait_count<BehaviourEvent>(dialer.events_of<BehaviourEvent>().size() + 1);
  }
  // Connections from earlier attempts may well have closed by now, so only the held one is
  // checked.
  const auto closed_early = dialer.events_of<ConnectionClosed>();
  EXPECT_TRUE(std::none_of(closed_early.begin(), closed_early.end(), [&](const ConnectionClosed& c) { return c.connection == id; }));
  // Dropped on the loop thread because this may be the last reference, and destroying a stream
  // belongs on the swarm's own thread.
  dialer.call([&] { held.reset(); });
  auto closed = std::get<ConnectionClosed>(dialer.wait_for([&](const SwarmEvent& e) {
    const auto* c = std::get_if<ConnectionClosed>(&e);
    return c != nullptr && c->connection == id;
  }));
  EXPECT_EQ(closed.remaining, 0u);
  listener.wait_count<ConnectionClosed>(dials);
}

// A raw TCP client for the hostile cases.
struct RawClient {
  // Never run: the client uses only blocking socket calls, which need no event loop. It is
  // declared before the socket, which is built on it.
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  explicit RawClient(const Multiaddr& address) { socket.connect(*tcp_endpoint(address)); }
  // True when the other side closed the connection (reads run to the end or fail).
  bool closed_by_peer() {
    // Asio reports the end of the stream as an error too, so a clean close and a reset both end
    // the loop. Until one of them happens this blocks.
    std::array<uint8_t, 4096> buffer{};
    boost::system::error_code error;
    while (!error) socket.read_some(asio::buffer(buffer), error);
    return true;
  }
};

TEST(Swarm, StalledHandshakesAreDroppedAtTheTimeOutWhileGoodPeersConnect) {
  NodeOptions options;
  // Only the listener gets the short limit; the good peer keeps its default.
  options.swarm.connection_timeout = 500ms;
  TestNode listener(options);
  TestNode good;
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/tcp/0");
  std::vector<std::unique_ptr<RawClient>> stalled;
  // These clients connect and send nothing, so each one leaves a handshake unfinished on the
  // listener.
  for (int i = 0; i < 8; ++i) stalled.push_back(std::make_unique<RawClient>(address));
  // The good peer's handshake is held to the same limit, which a busy machine may miss: it dials
  // again until one gets through.
  for (int dials = 0;; ++dials) {
    ASSERT_LT(dials, 50) << "no handshake of the good peer finished in time";
    auto dialled = good.call([&] { return good.swarm().dial(address.with_peer_id(listener.id())); });
    ASSERT_TRUE(dialled) << dialled.error();
    // Waits for either outcome of this particular dial. The connection id keeps a failure from an
    // earlier attempt, still in the log, from being taken for this one.
    const SwarmEvent outcome = good.wait_for([&](const SwarmEvent& e) {
      const auto* up = std::get_if<ConnectionEstablished>(&e);
      const auto* failed = std::get_if<OutgoingConnectionError>(&e);
      return (up != nullptr && up->connection == *dialled) || (failed != nullptr && failed->connection == *dialled);
    });
    if (std::holds_alternative<ConnectionEstablished>(outcome)) break;
  }
  // Each call returns only when the listener has hung up, so all eight stalled clients must have
  // been dropped.
  for (auto& client : stalled) EXPECT_TRUE(client->closed_by_peer());
  // Throws if no such event turns up; the event itself is not needed further.
  auto timed_out = listener.wait_for([](const SwarmEvent& e) {
    const auto* error = std::get_if<IncomingConnectionError>(&e);
    return error != nullptr && error->error == "connection attempt timed out";
  });
  (void)timed_out;
}

TEST(Swarm, GarbageAndOverCapConnectionsAreDroppedAndGoodPeersServed) {
  NodeOptions options;
  // All clients connect from the loopback address, so they share one allowance of three.
  options.swarm.max_pending_inbound_per_ip = 3;
  // Long enough that the stalled connections keep their slots while the fourth arrives, instead of
  // timing out.
  options.swarm.connection_timeout = 20s;
  TestNode listener(options);
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/tcp/0");
  {
    RawClient garbage(address);
    Bytes noise(4096);
    // A fixed pattern starting 7, 138, 13, so every run sends the same bytes.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
    boost::system::error_code ignored;
    // The listener may hang up before all the bytes are written, so a failed write is acceptable
    // here.
    asio::write(garbage.socket, asio::buffer(noise), ignored);
    EXPECT_TRUE(garbage.closed_by_peer());
  }
  // Three stalled connections fill this address's pending slots; a fourth is dropped at once.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) stalled.push_back(std::make_unique<RawClient>(address));
  // The garbage client and the three stalled ones make four. The wait ensures the slots are taken
  // before the extra client connects.
  listener.wait_count<IncomingConnection>(4);
  RawClient extra(address);
  EXPECT_TRUE(extra.closed_by_peer());
  stalled.clear();  // freeing the slots lets a good peer in
  TestNode good;
  // A slot stays taken until the listener notices that its client has gone, so the good peer dials
  // only after the failures are reported. The count covers the whole log, including failures from
  // before the slots were freed.
  listener.wait_count<IncomingConnectionError>(4);
  dial_and_wait(good, listener, address);
}

TEST(Swarm, StreamsBeyondTheCapAreRefusedAndTheConnectionGoesOn) {
  NodeOptions options;
  // Set on the listener only, so the dialer is free to try more streams than the other side will
  // take.
  options.swarm.yamux.max_streams = 16;
  TestNode listener(options);
  TestNode dialer;
  serve_echo(listener);
  const ConnectionId id = dial_and_wait(dialer, listener, listener.listen("/ip4/127.0.0.1/tcp/0"));
  auto swarm = dialer.call([&] { return dialer.swarm().shared_from_this(); });
  const int refused = dialer.run<int>([swarm, id]() -> Task<int> {
    std::vector<std::shared_ptr<Stream>> held;
    int refused_count = 0;
    for (int i = 0; i < 40; ++i) {
      try {
        std::vector<std::string> protocols{std::string(kEcho)};
        // Holding each opened stream keeps it counted against the cap; if it were released at
        // once, the cap would never be reached.
        held.push_back(co_await swarm->open_stream(id, std::move(protocols)));
      } catch (const StreamError&) {
        ++refused_count;
      }
    }
    // The echo afterwards needs a free slot, which exists only once these are released.
    held.clear();
    co_await echo_round_trip(swarm, id, 1000);  // still serving once streams are given back
    co_return refused_count;
  });
  // Of 40 attempts at most 16 can be held at once, so about 24 should be refused; the bound of 20
  // leaves some slack.
  EXPECT_GE(refused, 20);
  // Going over the cap costs only the stream: a refusal must not take the connection down.
  EXPECT_TRUE(dialer.events_of<ConnectionClosed>().empty());
}

TEST(Swarm, APeerThatVanishesMidStreamLeavesTheOthersServed) {
  TestNode listener;
  serve_echo(listener);
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/tcp/0");
  // Shared so that the handler owns it for as long as the listener keeps the handler registered.
  auto reads_failed = std::make_shared<std::atomic<int>>(0);
  listener.call([&] {
    listener.swarm().handle("/test/sink/1.0.0", [reads_failed](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
      std::array<uint8_t, 1024> buffer{};
      // When the peer disappears the pending read throws; catching it here ends the handler
      // normally.
      try {
        while (co_await stream->read_some(buffer) > 0) {
        }
      } catch (const StreamError&) {
        ++*reads_failed;
      }
    });
  });
  {
    // The inner scope destroys this node as well, so its whole swarm is gone before the good peer
    // arrives.
    TestNode vanishing;
    const ConnectionId id = dial_and_wait(vanishing, listener, address);
    auto swarm = vanishing.call([&] { return vanishing.swarm().shared_from_this(); });
    vanishing.run<void>([swarm, id]() -> Task<void> {
      std::vector<std::string> protocols{"/test/sink/1.0.0"};
      auto stream = co_await swarm->open_stream(id, std::move(protocols));
      co_await stream->write(Bytes(100000, 1));
      // Closes the connection with the stream's write side still open, so the sink is cut off
      // without a regular end of data.
      swarm->close_connection(id);
    });
  }
  // Makes sure the listener has dealt with the loss before the next peer connects.
  listener.wait_for([](const SwarmEvent& e) { return std::holds_alternative<ConnectionClosed>(e); });
  TestNode good;
  const ConnectionId id = dial_and_wait(good, listener, address);
  auto swarm = good.call([&] { return good.swarm().shared_from_this(); });
  // Sends 300000 bytes through the same listener to show it still carries a sizeable transfer.
  good.run<void>([swarm, id]() -> Task<void> { co_await echo_round_trip(swarm, id, 300000); });
}

}  // namespace
}  // namespace p2p::testing
