// Multiaddresses: text and binary forms, both ways, and what is refused.
#include <gtest/gtest.h>

#include "p2p/crypto/keys.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p {
namespace {

// Writes two lower-case digits per byte, high half first, so leading zeros stay: 0x0f gives "0f".
std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Multiaddr, TextAndBinaryRoundTrip) {
  const std::string peer = PeerId::from_public_key(Ed25519Keypair::generate().public_key()).to_base58();
  // Each text is already in the form to_string() writes, because the result is compared with it
  // exactly. A spelling that parsing normalises, such as a trailing slash, would fail here.
  const std::vector<std::string> addresses = {
      "/ip4/127.0.0.1/tcp/4001",
      "/ip4/0.0.0.0/udp/0/quic-v1",
      "/ip4/0.0.0.0/tcp/0/ws",
      "/ip6/::1/tcp/443/wss",
      "/ip6/2001:db8::1/udp/4001/quic-v1/p2p/" + peer,
      "/dns/example.com/tcp/443/wss/p2p/" + peer,
      "/dns4/localhost/tcp/80/ws",
      "/dns6/localhost/udp/1/quic",
      "/ip4/1.2.3.4/tcp/4001/p2p/" + peer + "/p2p-circuit/p2p/" + peer,
      "/p2p-circuit",
      "/ip4/1.2.3.4/udp/1/quic-v1/webtransport/certhash/uEiA",
      "/ip4/127.0.0.1/tcp/1/tls/sni/example.com/ws",
  };
  for (const auto& text : addresses) {
    auto parsed = Multiaddr::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->to_string(), text);
    auto again = Multiaddr::from_bytes(parsed->to_bytes());
    ASSERT_TRUE(again) << text << ": " << again.error();
    EXPECT_EQ(*again, *parsed);
  }
}

TEST(Multiaddr, BinaryFormMatchesTheFormat) {
  // 04 is ip4 with its four address bytes, then 06 is tcp with the port high byte first: 4001 is
  // 0x0fa1.
  EXPECT_EQ(hex(Multiaddr::parse("/ip4/127.0.0.1/tcp/4001")->to_bytes()), "047f000001060fa1");
  // Codes are varints, low seven bits first: 91 02 is 17 + 2 * 128 = 273 for udp, and cd 03 is 77
  // + 3 * 128 = 461 for quic-v1, which carries no value.
  EXPECT_EQ(hex(Multiaddr::parse("/ip4/0.0.0.0/udp/0/quic-v1")->to_bytes()), "040000000091020000cd03");
  // A name has no fixed size, so its length goes before it: 36 is dns4, 03 the length, 61 2e 62
  // the text a.b.
  EXPECT_EQ(hex(Multiaddr::parse("/dns4/a.b/tcp/80/ws")->to_bytes()), "3603612e62060050dd03");
}

TEST(Multiaddr, OldIpfsNameAndTrailingSlashAreAccepted) {
  const std::string peer = PeerId::from_public_key(Ed25519Keypair::generate().public_key()).to_base58();
  EXPECT_EQ(Multiaddr::parse("/ipfs/" + peer)->to_string(), "/p2p/" + peer);
  EXPECT_EQ(Multiaddr::parse("/ip4/1.2.3.4/tcp/5/")->to_string(), "/ip4/1.2.3.4/tcp/5");
}

TEST(Multiaddr, MalformedTextIsRefused) {
  // 65536 is one more than a 16-bit port can hold. A leading zero, as in 01, is refused too, so a
  // port has a single spelling.
  const std::vector<std::string> bad = {
      "", "ip4/1.2.3.4", "/", "//", "/ip4", "/ip4/1.2.3", "/ip4/256.0.0.1/tcp/1", "/ip4/1.2.3.4/tcp/65536",
      "/ip4/1.2.3.4/tcp/-1", "/ip4/1.2.3.4/tcp/01", "/ip4/1.2.3.4/tcp/x", "/ip6/1:::2/tcp/1", "/tcp", "/unknown/1",
      "/p2p/notapeerid", "/p2p/12D3KooW", "/dns4//tcp/1", "/certhash/xyz", "/ip4/1.2.3.4//tcp/1"};
  for (const auto& text : bad) EXPECT_FALSE(Multiaddr::parse(text)) << "'" << text << "'";
}

TEST(Multiaddr, MalformedBinaryIsRefused) {
  // ff ff ff ff 0f is a complete varint, 4294967295, so it tests the code lookup and not the
  // truncation that the lone 80 covers. a5 03 is 37 + 3 * 128 = 421, the code of p2p.
  const std::vector<Bytes> bad = {
      {},
      {0x04, 0x7f, 0x00},                  // truncated ip4
      {0x06, 0x0f},                         // truncated port
      {0xff, 0xff, 0xff, 0xff, 0x0f},       // unknown code
      {0x36, 0x05, 'a', 'b'},               // dns4 length past the end
      {0x36, 0x00},                         // empty dns name
      {0x36, 0x02, 'a', '/'},               // slash in a name
      {0xa5, 0x03, 0x03, 0x00, 0x01, 0x02}, // p2p value that is no peer id
      {0x80},                               // truncated varint
  };
  for (const auto& bytes : bad) EXPECT_FALSE(Multiaddr::from_bytes(bytes)) << hex(bytes);
}

TEST(Multiaddr, PeerIdHelpers) {
  const PeerId peer = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  const Multiaddr base = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  const Multiaddr full = base.with_peer_id(peer);
  EXPECT_EQ(full.peer_id(), peer);
  EXPECT_EQ(full.without_peer_id(), base);
  EXPECT_FALSE(base.peer_id());
  EXPECT_TRUE(full.has(protocol_code::kTcp));
  // Counts back from zero at the end: 0 is the p2p part just added, 1 is tcp.
  EXPECT_EQ(full.from_end(1)->code, protocol_code::kTcp);
}

}  // namespace
}  // namespace p2p
