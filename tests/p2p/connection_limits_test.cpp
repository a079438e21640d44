// Floods from a few remote addresses against a listening swarm: silent TCP connections, QUIC Initials
// from forged source addresses, and connections under throw-away identities. Each flood keeps what it
// got for the whole test (long time-outs), and a well-behaved peer must still connect and be served.
// Other loopback addresses (127.0.0.2, 127.0.1.1, ...) stand for other machines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <map>

#include "p2p/swarm_harness.h"
#include "p2p/transport/quic/quic_session.h"
#include "support/loopback_client.h"

namespace p2p::testing {
namespace {

using boost::asio::ip::udp;

std::string host_of(const Multiaddr& address) {
  const Component& host = address.components().front();
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, host.value.data(), text, sizeof text);
  return text;
}

uint16_t port_of_address(const Multiaddr& address) {
  if (auto quic = quic_endpoint(address)) return quic->port();
  return tcp_endpoint(address)->port();
}

// Polls `fds` until `wanted` of them have settled (`settled` is asked whenever one is readable) or the
// time limit passes; how many settled.
size_t wait_settled(const std::vector<int>& fds, size_t wanted, std::chrono::seconds limit,
                    const std::function<bool(int)>& settled) {
  std::vector<bool> done(fds.size(), false);
  size_t count = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (count < wanted && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiters;
    for (size_t i = 0; i < fds.size(); ++i) waiters.push_back(pollfd{done[i] ? -1 : fds[i], POLLIN, 0});
    if (::poll(waiters.data(), waiters.size(), 50) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!done[i] && waiters[i].revents != 0 && settled(fds[i])) {
        done[i] = true;
        ++count;
      }
    }
  }
  return count;
}

// A TCP connection the other side closed (what it sent before is read and dropped).
bool closed_by_peer(int fd) {
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void expect_served(TestNode& good, TestNode& listener, const Multiaddr& address) {
  const ConnectionId id = dial_and_wait(good, listener, address.with_peer_id(listener.id()));
  auto swarm = good.call([&] { return good.swarm().shared_from_this(); });
  good.run<void>([swarm, id]() -> Task<void> { co_await echo_round_trip(swarm, id, 100000); });
}

NodeOptions holding_listener() {
  NodeOptions options;
  options.swarm.connection_timeout = 300s;  // the flood keeps its pending places throughout
  options.swarm.idle_timeout = 300s;
  options.quic.handshake_timeout = 300s;
  options.quic.idle_timeout = 300s;
  return options;
}

// 4 addresses × 68 silent connections: under per-transport and per-address pending caps, each address
// holds its share, the rest are dropped at once, and a peer from elsewhere connects over TCP and QUIC.
TEST(ConnectionLimits, SilentTcpConnectionsFromFewAddressesLeaveRoomForOthers) {
  TestNode listener(holding_listener());
  serve_echo(listener);
  const Multiaddr tcp = listener.listen("/ip4/127.0.0.1/tcp/0");
  const Multiaddr quic = listener.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  const std::vector<const char*> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  const size_t per_source = 68;
  std::vector<int> flood;
  for (const char* source : sources) {
    for (size_t i = 0; i < per_source; ++i) {
      const int fd = quorvane::testing::connect_loopback_from(source, port_of_address(tcp));
      ASSERT_GE(fd, 0);
      flood.push_back(fd);
    }
  }
  const size_t share = listener.swarm().config().max_pending_inbound_per_ip;
  const size_t held = share * sources.size();
  // Every connection over the caps is closed by the listener; the others stay silent and held.
  EXPECT_EQ(wait_settled(flood, flood.size() - held, 60s, closed_by_peer), flood.size() - held);
  listener.wait_count<IncomingConnection>(held);
  std::map<std::string, size_t> per_address;
  for (const auto& incoming : listener.events_of<IncomingConnection>()) ++per_address[host_of(incoming.send_back_address)];
  for (const char* source : sources) EXPECT_EQ(per_address[source], share) << source;

  TestNode good;
  expect_served(good, listener, tcp);
  expect_served(good, listener, quic);
  EXPECT_TRUE(listener.events_of<IncomingConnectionError>().empty());  // the flood still holds its places
  for (const int fd : flood) ::close(fd);
}

// Sends the first Initial of a new client connection from `socket` (nothing more follows).
void send_initial(udp::socket& socket, const udp::endpoint& target) {
  static const auto tls = *quic::TlsConfig::create(Ed25519Keypair::generate());
  auto session = quic::Session::connect(tls, {}, socket.local_endpoint(), target, std::nullopt, quic::Clock::now());
  ASSERT_TRUE(session);
  Bytes initial(quic::kMaxDatagram);
  udp::endpoint destination;
  const size_t length = (*session)->write_datagram(initial, destination, quic::Clock::now());
  ASSERT_GT(length, 0u);
  socket.send_to(boost::asio::buffer(initial.data(), length), target);
}

// Single Initials from 300 forged source addresses: a few open handshakes, every other one is answered
// with a Retry (which the forger never sees in real life and here ignores), and a real client that
// answers its Retry connects while the forged handshakes still run.
TEST(ConnectionLimits, QuicInitialsFromForgedAddressesGetARetryAndLeaveRoomForOthers) {
  TestNode listener(holding_listener());
  serve_echo(listener);
  const Multiaddr quic = listener.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  const udp::endpoint target(boost::asio::ip::make_address("127.0.0.1"), port_of_address(quic));
  boost::asio::io_context io;
  std::vector<std::unique_ptr<udp::socket>> forged;
  const size_t count = 300;
  for (size_t i = 0; i < count; ++i) {
    const std::string source = "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
    forged.push_back(std::make_unique<udp::socket>(io, udp::endpoint(boost::asio::ip::make_address(source), 0)));
    send_initial(*forged.back(), target);
  }
  std::vector<int> fds;
  for (const auto& socket : forged) fds.push_back(socket->native_handle());
  ASSERT_EQ(wait_settled(fds, count, 60s, [](int) { return true; }), count) << "every forged Initial is answered";
  size_t retries = 0;
  for (const auto& socket : forged) {
    Bytes answer(2048);
    udp::endpoint from;
    const size_t length = socket->receive_from(boost::asio::buffer(answer), from);
    if (length > 0 && (answer[0] & 0xf0) == 0xf0) ++retries;  // a long-header Retry packet
  }
  const size_t unproven = quic::Settings{}.unproven_handshakes;
  const size_t opened = listener.events_of<IncomingConnection>().size();
  EXPECT_EQ(opened, unproven);
  EXPECT_EQ(retries, count - unproven);

  TestNode good;
  expect_served(good, listener, quic);
  const Multiaddr tcp = listener.listen("/ip4/127.0.0.1/tcp/0");
  expect_served(good, listener, tcp);
  EXPECT_TRUE(listener.events_of<IncomingConnectionError>().empty());  // the forged handshakes still run
}

// New QUIC connections from one address past its pending share are dropped before their first packet
// is read (nothing to answer them with yet), and the listener serves on.
TEST(ConnectionLimits, QuicAttemptsOverTheAddressShareAreDroppedQuietly) {
  NodeOptions options = holding_listener();
  options.swarm.max_pending_inbound_per_ip = 2;
  TestNode listener(options);
  serve_echo(listener);
  const Multiaddr quic = listener.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  const udp::endpoint target(boost::asio::ip::make_address("127.0.0.1"), port_of_address(quic));
  boost::asio::io_context io;
  udp::socket socket(io, udp::endpoint(boost::asio::ip::make_address("127.0.0.9"), 0));
  for (int i = 0; i < 6; ++i) send_initial(socket, target);
  listener.wait_count<IncomingConnection>(2);
  TestNode good;
  expect_served(good, listener, quic);
  size_t from_flood = 0;
  for (const auto& incoming : listener.events_of<IncomingConnection>()) from_flood += host_of(incoming.send_back_address) == "127.0.0.9";
  EXPECT_EQ(from_flood, 2u);
}

// A dialer that makes a fresh identity for every connection, all from 127.0.0.2.
class ThrowAwayIdentities {
 public:
  ThrowAwayIdentities() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~ThrowAwayIdentities() {
    asio::post(io_, [this] {
      held_.clear();
      io_.stop();
    });
    thread_.join();
  }

  // Connects `count` times; the number of upgrades that went through on this side.
  size_t connect(const asio::ip::tcp::endpoint& target, size_t count) {
    auto run = [this, target, count]() -> Task<size_t> {
      size_t upgraded = 0;
      for (size_t i = 0; i < count; ++i) {
        asio::ip::tcp::socket socket(io_);
        socket.open(asio::ip::tcp::v4());
        socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
        co_await socket.async_connect(target, asio::use_awaitable);
        auto upgrader = std::make_shared<Upgrader>(io_.get_executor(), Ed25519Keypair::generate());
        try {
          auto connection = co_await upgrader->upgrade(std::make_unique<TcpStream>(std::move(socket)), Side::Dialer, std::nullopt);
          held_.push_back(std::move(connection.connection));
          ++upgraded;
        } catch (const std::exception&) {
        }
      }
      co_return upgraded;
    };
    return asio::co_spawn(io_, run(), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::vector<std::shared_ptr<MuxedConnection>> held_;
};

// Accepted connections from `host`; on the swarm's thread.
size_t inbound_from(const Swarm& swarm, const std::string& host) {
  size_t count = 0;
  for (const auto& info : swarm.connections()) {
    count += info.endpoint.kind == ConnectedPoint::Kind::Listener && host_of(info.endpoint.send_back_address) == host;
  }
  return count;
}

// One address with a new identity per connection tries to take every connection place (48 here);
// it gets its address's share and a peer from elsewhere connects and is served.
TEST(ConnectionLimits, ThrowAwayIdentitiesFromOneAddressGetOnlyTheirShare) {
  NodeOptions options = holding_listener();
  options.swarm.max_established = 48;
  options.swarm.max_established_inbound_per_ip = 16;
  TestNode listener(options);
  serve_echo(listener);
  const Multiaddr tcp = listener.listen("/ip4/127.0.0.1/tcp/0");
  ThrowAwayIdentities hostile;
  (void)hostile.connect(*tcp_endpoint(tcp), 48);
  listener.wait_until([&] { return inbound_from(listener.swarm(), "127.0.0.2") == 16; });

  TestNode good;
  expect_served(good, listener, tcp);
  EXPECT_EQ(listener.call([&] { return inbound_from(listener.swarm(), "127.0.0.2"); }), 16u);
  EXPECT_EQ(listener.call([&] { return inbound_from(listener.swarm(), "127.0.0.1"); }), 1u);
}

}  // namespace
}  // namespace p2p::testing
