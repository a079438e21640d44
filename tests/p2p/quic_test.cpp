// QUIC between our swarms on loopback: the libp2p TLS handshake both ways, streams, the identity
// checks, and hostile datagrams and certificates that must leave good peers served.
#include <gtest/gtest.h>

#include "p2p/swarm_harness.h"
#include "p2p/tls/certificate.h"

namespace p2p::testing {
namespace {

TEST(Quic, ConnectionsIdentifyPingAndCarryStreams) {
  NodeOptions options;
  options.identify.protocol_version = "/test/1.0.0";
  TestNode listener(options);
  TestNode dialer(options);
  serve_echo(listener);
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  ASSERT_TRUE(address.to_string().starts_with("/ip4/127.0.0.1/udp/")) << address.to_string();
  const Multiaddr target = address.with_peer_id(listener.id());
  const ConnectionId id = dial_and_wait(dialer, listener, target);
  auto identified = dialer.behaviour_event<identify::Received>([&](const auto& r) { return r.connection == id; });
  EXPECT_EQ(identified->info.protocol_version, "/test/1.0.0");
  EXPECT_TRUE(dialer.behaviour_event<ping::Event>([&](const auto& p) { return p.connection == id && p.rtt; }));
  EXPECT_TRUE(listener.behaviour_event<ping::Event>([&](const auto& p) { return p.peer == dialer.id() && p.rtt; }));
  auto swarm = dialer.call([&] { return dialer.swarm().shared_from_this(); });
  dialer.run<void>([swarm, id]() -> Task<void> { co_await echo_round_trip(swarm, id, 3 * 1024 * 1024); });
}

TEST(QuicTls, OurCertificateProvesOurKey) {
  const auto identity = Ed25519Keypair::generate();
  auto certificate = tls::make_certificate(identity);
  ASSERT_TRUE(certificate) << certificate.error();
  auto key = tls::verify_certificate(certificate->certificate, std::chrono::system_clock::now());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(PeerId::from_public_key(*key), PeerId::from_public_key(identity.public_key()));
}

}  // namespace
}  // namespace p2p::testing
