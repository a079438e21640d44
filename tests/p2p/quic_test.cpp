// QUIC between our swarms on loopback: the libp2p TLS handshake both ways, streams, the identity
// checks, and hostile datagrams and certificates that must leave good peers served.
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "p2p/swarm_harness.h"
#include "p2p/tls/certificate.h"
#include "p2p/tls/signed_key.h"
#include "p2p/transport/quic/quic_session.h"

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

// Hole punching needs our QUIC dials to leave from the listening socket: the peer's packets to that
// port are what open the way through its NAT and ours.
TEST(Quic, DialsLeaveFromTheListeningSocket) {
  TestNode dialer;
  TestNode first;
  TestNode second;
  const Multiaddr listening = dialer.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  for (TestNode* target : {&first, &second}) {
    const Multiaddr address = target->listen("/ip4/127.0.0.1/udp/0/quic-v1").with_peer_id(target->id());
    DialOptions options;
    options.reuse_listen_port = true;
    ASSERT_TRUE(dialer.call([&] { return dialer.swarm().dial(address, options); }));
    auto event = target->wait_for([&](const SwarmEvent& e) {
      const auto* c = std::get_if<ConnectionEstablished>(&e);
      return c != nullptr && c->peer == dialer.id();
    });
    EXPECT_EQ(quic_endpoint(std::get<ConnectionEstablished>(event).endpoint.send_back_address)->port(),
              quic_endpoint(listening)->port());
  }
}

TEST(Quic, GarbageDatagramsAndAWrongPeerIdAreRefusedAndTheListenerServesOn) {
  TestNode listener;
  TestNode dialer;
  serve_echo(listener);
  const Multiaddr address = listener.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  const auto port = static_cast<unsigned short>(std::stoi(address.to_string().substr(address.to_string().find("/udp/") + 5)));
  {
    // Not QUIC, a short header for no connection, a long header of an unknown version, a cut Initial.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint to(boost::asio::ip::make_address("127.0.0.1"), port);
    std::vector<Bytes> datagrams = {Bytes{}, Bytes(1, 0), Bytes(40, 0x41), Bytes(1300, 0x40)};
    Bytes unknown_version(1200, 0);
    unknown_version[0] = 0xc0;
    unknown_version[4] = 0x0a;  // version 0x0000000a
    unknown_version[5] = 8;     // destination id length
    datagrams.push_back(unknown_version);
    Bytes cut_initial = {0xc0, 0, 0, 0, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x44};
    datagrams.push_back(cut_initial);
    for (const Bytes& datagram : datagrams) socket.send_to(boost::asio::buffer(datagram), to);
  }
  // A dial that expects another peer id is refused by the certificate check.
  const PeerId stranger = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  auto refused = dialer.call([&] { return dialer.swarm().dial(address.with_peer_id(stranger)); });
  ASSERT_TRUE(refused);
  auto failed = dialer.wait_for([&](const SwarmEvent& e) {
    const auto* error = std::get_if<OutgoingConnectionError>(&e);
    return error != nullptr && error->connection == *refused;
  });
  const std::string error = std::get<OutgoingConnectionError>(failed).error;
  EXPECT_NE(error.find("peer id mismatch"), std::string::npos) << error;
  // The listener still serves a good peer.
  const ConnectionId id = dial_and_wait(dialer, listener, address.with_peer_id(listener.id()));
  auto swarm = dialer.call([&] { return dialer.swarm().shared_from_this(); });
  dialer.run<void>([swarm, id]() -> Task<void> { co_await echo_round_trip(swarm, id, 64 * 1024); });
}

// The node's outbound gossipsub stream is for writing only: nothing reads what a peer sends back. A
// peer that sends there in one-byte STREAM frames fills the stream's credit and no more, and the memory
// holding those bytes stays close to the bytes themselves (not an allocation per frame).
TEST(Quic, OneByteFramesOnAStreamNobodyReadsCostAboutTheirBytes) {
  NodeOptions options;
  options.gossipsub = gossipsub::Config{};
  TestNode node(options);
  NodeOptions hostile_options;
  hostile_options.quic.max_stream_frame = 1;
  TestNode hostile(hostile_options);
  const size_t credit = hostile_options.quic.stream_window;
  hostile.call([&] {
    for (const auto protocol : {gossipsub::kProtocolV12, gossipsub::kProtocolV11, gossipsub::kProtocolV10}) {
      hostile.swarm().handle(std::string(protocol), [credit](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
        co_await stream->write(Bytes(2 * credit, 0x5a));
        // Held open (a dropped stream is reset) until the node goes.
        std::array<uint8_t, 1024> sink{};
        while (co_await stream->read_some(sink) > 0) {
        }
      });
    }
  });
  const Multiaddr address = node.listen("/ip4/127.0.0.1/udp/0/quic-v1");
  const ConnectionId id = dial_and_wait(hostile, node, address.with_peer_id(node.id()));
  // All the credit is taken, less what the node's protocol negotiation read ahead (a few KiB at most).
  node.wait_until([&] { return node.quic().unread().bytes + 4096 >= credit; }, 60s);
  const quic::Session::Unread unread = node.call([&] { return node.quic().unread(); });
  EXPECT_LE(unread.bytes, credit);
  EXPECT_LE(unread.held, credit + credit / 2) << unread.bytes << " bytes unread";
  // The connection still carries streams the node does read.
  serve_echo(node);
  auto swarm = hostile.call([&] { return hostile.swarm().shared_from_this(); });
  hostile.run<void>([swarm, id]() -> Task<void> { co_await echo_round_trip(swarm, id, 16 * 1024); });
}

// Certificates made the way a peer could: a fresh ECDSA key, self-signed, with `extension` (when
// given) as the libp2p key extension.
Bytes forge_certificate(const std::optional<Bytes>& extension, time_t not_before, time_t not_after,
                        const std::function<Bytes(ByteView spki)>& make_extension = {}) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  EXPECT_EQ(gnutls_x509_privkey_init(&key), 0);
  EXPECT_EQ(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0), 0);
  EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
  const uint8_t serial[] = {1, 2, 3};
  gnutls_x509_crt_set_version(crt, 3);
  gnutls_x509_crt_set_serial(crt, serial, sizeof(serial));
  gnutls_x509_crt_set_activation_time(crt, not_before);
  gnutls_x509_crt_set_expiration_time(crt, not_after);
  gnutls_x509_crt_set_key(crt, key);
  Bytes value = extension.value_or(Bytes{});
  if (make_extension) {
    gnutls_pubkey_t pubkey = nullptr;
    gnutls_pubkey_init(&pubkey);
    gnutls_pubkey_import_x509(pubkey, crt, 0);
    gnutls_datum_t spki{};
    gnutls_pubkey_export2(pubkey, GNUTLS_X509_FMT_DER, &spki);
    value = make_extension(ByteView(spki.data, spki.size));
    gnutls_free(spki.data);
    gnutls_pubkey_deinit(pubkey);
  }
  if (extension || make_extension) {
    EXPECT_EQ(gnutls_x509_crt_set_extension_by_oid(crt, tls::kExtensionOid, value.data(), value.size(), 1), 0);
  }
  EXPECT_EQ(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), 0);
  gnutls_datum_t der{};
  EXPECT_EQ(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der), 0);
  Bytes result(der.data, der.data + der.size);
  gnutls_free(der.data);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return result;
}

// The certificate with the last byte of its signature changed (still well-formed DER).
Bytes with_signature_flipped(Bytes certificate) {
  certificate.back() ^= 0x01;
  return certificate;
}

TEST(QuicTls, CertificatesProveTheirHostKeyAndBadOnesAreRefused) {
  const auto identity = Ed25519Keypair::generate();
  const auto now = std::chrono::system_clock::now();
  for (const auto kind : {tls::CertificateKey::Ed25519, tls::CertificateKey::EcdsaP256}) {
    auto ours = tls::make_certificate(identity, kind);
    ASSERT_TRUE(ours) << ours.error();
    auto key = tls::verify_certificate(ours->certificate, now);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(PeerId::from_public_key(*key), PeerId::from_public_key(identity.public_key()));
  }

  const time_t t = std::chrono::system_clock::to_time_t(now);
  const auto signed_by = [&](const Ed25519Keypair& signer, bool sign_other_key) {
    return [&identity, &signer, sign_other_key](ByteView spki) {
      Bytes message = tls::signed_key_message(spki);
      if (sign_other_key) message.back() ^= 1;
      const auto signature = signer.sign(message);
      return tls::encode_signed_key({identity.public_key().to_protobuf(), Bytes(signature.begin(), signature.end())});
    };
  };
  const auto stranger = Ed25519Keypair::generate();
  // A secp256k1 host key (type 2) the stack does not verify.
  Bytes foreign_key = {0x08, 0x02, 0x12, 33, 0x02};
  foreign_key.resize(5 + 32, 0x11);
  struct Case {
    const char* name;
    Bytes certificate;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no extension", forge_certificate(std::nullopt, t - 60, t + 3600), "no libp2p key extension"},
      {"signed by another key", forge_certificate({}, t - 60, t + 3600, signed_by(stranger, false)), "signature is not valid"},
      {"signature of another certificate key", forge_certificate({}, t - 60, t + 3600, signed_by(identity, true)),
       "signature is not valid"},
      {"foreign key type",
       forge_certificate(tls::encode_signed_key({foreign_key, Bytes(64, 1)}), t - 60, t + 3600), "key"},
      {"expired", forge_certificate({}, t - 7200, t - 3600, signed_by(identity, false)), "expired"},
      {"not yet valid", forge_certificate({}, t + 3600, t + 7200, signed_by(identity, false)), "not yet valid"},
      {"extension not DER", forge_certificate(Bytes{0x30, 0x05, 0x04}, t - 60, t + 3600), "malformed"},
      {"not a certificate", Bytes(100, 0x30), "not X.509"},
      {"bad self-signature", with_signature_flipped(forge_certificate({}, t - 60, t + 3600, signed_by(identity, false))),
       "self-signature is not valid"},
  };
  tls::CertificateVerifier verifier;
  for (const Case& c : cases) {
    for (const bool remembered : {false, true}) {
      auto result = remembered ? verifier.verify(c.certificate, now) : tls::verify_certificate(c.certificate, now);
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    }
  }
}

TEST(QuicTls, ARememberedCertificateIsStillCheckedForItsPeriodAndOnlyExactCopiesAreRemembered) {
  const auto identity = Ed25519Keypair::generate();
  const auto now = std::chrono::system_clock::now();
  const time_t t = std::chrono::system_clock::to_time_t(now);
  const Bytes good = forge_certificate({}, t - 60, t + 3600, [&](ByteView spki) {
    const auto signature = identity.sign(tls::signed_key_message(spki));
    return tls::encode_signed_key({identity.public_key().to_protobuf(), Bytes(signature.begin(), signature.end())});
  });
  tls::CertificateVerifier verifier(2);
  for (int use = 0; use < 2; ++use) {
    auto key = verifier.verify(good, now);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(PeerId::from_public_key(*key), PeerId::from_public_key(identity.public_key()));
  }
  struct Case {
    const char* name;
    Bytes certificate;
    std::chrono::system_clock::time_point at;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"later than its end", good, now + std::chrono::hours(2), "expired"},
      {"before its start", good, now - std::chrono::hours(1), "not yet valid"},
      {"a copy with another signature", with_signature_flipped(good), now, "self-signature is not valid"},
  };
  for (const Case& c : cases) {
    auto result = verifier.verify(c.certificate, c.at);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
  }
  // More accepted certificates than it keeps: the oldest is dropped, and all still verify.
  for (int extra = 0; extra < 3; ++extra) {
    auto other = tls::make_certificate(Ed25519Keypair::generate());
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(verifier.verify(other->certificate, now));
  }
  EXPECT_TRUE(verifier.verify(good, now));
}


// Two sessions with datagrams handed across in memory and a clock that moves only when the test
// moves it: every step of the handshake, and every timer, is in the test's hands.
struct SessionPair {
  quic::Clock::time_point now{std::chrono::seconds(1000)};
  quic::UdpEndpoint client_address;
  quic::UdpEndpoint server_address;
  std::unique_ptr<quic::Session> client;
  std::unique_ptr<quic::Session> server;
  size_t largest_from_client = 0;

  explicit SessionPair(boost::asio::ip::address client_ip = boost::asio::ip::address_v4::loopback(),
                       boost::asio::ip::address server_ip = boost::asio::ip::address_v4::loopback())
      : client_address(client_ip, 40001), server_address(server_ip, 40002) {
    auto client_tls = quic::TlsConfig::create(Ed25519Keypair::generate());
    auto server_tls = quic::TlsConfig::create(Ed25519Keypair::generate());
    auto connecting = quic::Session::connect(*client_tls, {}, client_address, server_address, std::nullopt, now);
    client = std::move(*connecting);
    const auto first = take(*client);
    auto accepted = quic::Session::accept(*server_tls, {}, first.at(0), server_address, client_address, now);
    server = std::move(*accepted);
    for (const auto& datagram : first) server->receive(datagram, server_address, client_address, now);
  }

  std::vector<Bytes> take(quic::Session& from) {
    std::vector<Bytes> datagrams;
    while (true) {
      Bytes datagram(from.datagram_limit());
      quic::UdpEndpoint destination;
      const size_t length = from.write_datagram(datagram, destination, now);
      if (length == 0) break;
      datagram.resize(length);
      if (&from == client.get()) largest_from_client = std::max(largest_from_client, length);
      datagrams.push_back(std::move(datagram));
    }
    from.sent(now);
    return datagrams;
  }

  // Everything `from` has to send now, received by the other side; the number of datagrams.
  size_t deliver(quic::Session& from) {
    const bool from_client = &from == client.get();
    quic::Session& to = from_client ? *server : *client;
    const auto datagrams = take(from);
    for (const auto& datagram : datagrams) {
      to.receive(datagram, from_client ? server_address : client_address, from_client ? client_address : server_address, now);
    }
    return datagrams.size();
  }

  // Both sides send what they have; when neither has anything, the clock jumps to the next timer.
  // Until both are finished, or `steps` rounds.
  void settle(int steps = 100) {
    for (int step = 0; step < steps && !(client->finished() && server->finished()); ++step) {
      if (deliver(*client) + deliver(*server) > 0) continue;
      const auto next = std::min(client->expiry(), server->expiry());
      if (next == quic::Clock::time_point::max()) return;
      now = std::max(now, next);
      client->on_expiry(now);
      server->on_expiry(now);
    }
  }
};

// The handshake's flights go out as soon as they are ready: with the clock standing still, the
// client's Finished follows the server's flight and the server completes too. (Paced on the initial
// RTT guess, the Finished waited some 25 ms behind the Initial, and a busy listener held a pending
// place per client that long.)
TEST(QuicSession, BothSidesCompleteTheHandshakeWithoutTheClockMoving) {
  SessionPair pair;
  ASSERT_GT(pair.deliver(*pair.server), 0u);
  ASSERT_TRUE(pair.client->established());
  EXPECT_GT(pair.deliver(*pair.client), 0u);
  EXPECT_TRUE(pair.server->established());
  EXPECT_TRUE(pair.server->peer_key().has_value());
}

// A client that drops its connection the moment its handshake completes (a dial given up, a
// handshake benchmark) still lets the server complete its side and check our certificate; once the
// handshake is confirmed, a close goes out at once.
TEST(QuicSession, AClientClosingRightAfterItsHandshakeStillLetsTheServerCompleteIt) {
  for (const bool confirmed_first : {false, true}) {
    SCOPED_TRACE(confirmed_first ? "closed once confirmed" : "closed at once");
    SessionPair pair;
    ASSERT_GT(pair.deliver(*pair.server), 0u);
    ASSERT_TRUE(pair.client->established());
    if (confirmed_first) {
      while (!pair.server->established() || pair.deliver(*pair.server) == 0) {
        pair.deliver(*pair.client);
        pair.now = std::max(pair.now, pair.client->expiry());
        pair.client->on_expiry(pair.now);
      }
      pair.client->close(pair.now);
      EXPECT_EQ(pair.deliver(*pair.client), 1u);
      EXPECT_TRUE(pair.client->finished());
    } else {
      pair.client->close(pair.now);
    }
    pair.settle();
    EXPECT_TRUE(pair.client->finished());
    EXPECT_EQ(pair.client->end_reason(), "connection closed locally");
    EXPECT_TRUE(pair.server->established());
    EXPECT_TRUE(pair.server->peer_key().has_value());
    EXPECT_TRUE(pair.server->finished());
    EXPECT_EQ(pair.server->end_reason(), "connection closed by the peer");
  }
}

// A loopback path never leaves the kernel, which carries large datagrams whole: a stream there goes
// out in packets of up to kLoopbackDatagram bytes, and each side accepts them. A path that leaves the
// machine keeps to what fits an Ethernet frame. Either way every byte arrives, in order.
TEST(QuicSession, LoopbackPathsCarryLargeDatagramsAndOthersKeepToEthernetSize) {
  using boost::asio::ip::make_address;
  struct Case {
    const char* client;
    const char* server;
    size_t at_least;
    size_t at_most;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", quic::kMaxDatagram + 1, quic::kLoopbackDatagram},
      {"::1", "::1", quic::kMaxDatagram + 1, quic::kLoopbackDatagram},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", quic::kMaxDatagram + 1, quic::kLoopbackDatagram},
      // Documentation addresses: nothing is sent anywhere, the datagrams are handed across in memory.
      {"192.0.2.1", "198.51.100.2", 1200, 1452},
      {"2001:db8::1", "2001:db8::2", 1200, 1452},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.client) + " -> " + c.server);
    SessionPair pair(make_address(c.client), make_address(c.server));
    for (int step = 0; step < 20 && !(pair.client->established() && pair.server->established()); ++step) {
      pair.deliver(*pair.server);
      pair.deliver(*pair.client);
    }
    ASSERT_TRUE(pair.server->established());
    pair.largest_from_client = 0;

    const auto stream = pair.client->open_stream();
    ASSERT_TRUE(stream.has_value());
    Bytes sent(200 * 1024);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
    size_t written = 0;
    Bytes received;
    for (int step = 0; step < 2000 && received.size() < sent.size(); ++step) {
      written += pair.client->write(*stream, ByteView(sent).subspan(written));
      const size_t moved = pair.deliver(*pair.client) + pair.deliver(*pair.server);
      uint8_t chunk[64 * 1024];
      while (const size_t n = pair.server->read(*stream, chunk)) received.insert(received.end(), chunk, chunk + n);
      if (moved == 0) {
        const auto next = std::min(pair.client->expiry(), pair.server->expiry());
        if (next == quic::Clock::time_point::max()) break;
        pair.now = std::max(pair.now, next);
        pair.client->on_expiry(pair.now);
        pair.server->on_expiry(pair.now);
      }
    }
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes arrived intact";
    EXPECT_GE(pair.largest_from_client, c.at_least);
    EXPECT_LE(pair.largest_from_client, c.at_most);
  }
}

}  // namespace
}  // namespace p2p::testing
