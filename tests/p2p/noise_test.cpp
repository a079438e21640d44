// The Noise XX handshake with the libp2p payload, in memory: both sides agree on keys and learn each
// other's identity; bad signatures, foreign key types, tampering and the wrong peer are refused.
#include <gtest/gtest.h>

#include "p2p/base/protobuf.h"
#include "p2p/noise/handshake.h"

namespace p2p::noise {
namespace {

using Role = Handshake::Role;

// Moves messages between two handshakes until both finish or one fails; the failure text, if any.
std::string run(Handshake& initiator, Handshake& responder) {
  Handshake* sides[2] = {&initiator, &responder};
  for (int turn = 0; turn < 3; ++turn) {
    Handshake& writer = *sides[turn % 2];
    Handshake& reader = *sides[(turn + 1) % 2];
    auto message = writer.write_message();
    if (!message) return message.error();
    auto read = reader.read_message(*message);
    if (!read) return read.error();
  }
  return {};
}

class ForgedCredentials : public Credentials {
 public:
  enum class Forgery { Signature, KeyType, SignedByAnother };
  ForgedCredentials(const Ed25519Keypair& identity, Forgery forgery) : Credentials(identity) {
    switch (forgery) {
      case Forgery::Signature:
        signature_[10] ^= 0x40;
        break;
      case Forgery::KeyType: {
        protobuf::Writer writer;
        writer.varint_field(1, 2);  // secp256k1
        writer.bytes_field(2, Bytes(33, 2));
        identity_public_protobuf_ = writer.take();
        break;
      }
      case Forgery::SignedByAnother: {
        Bytes signed_data = to_bytes("noise-libp2p-static-key:");
        append(signed_data, static_public_);
        signature_ = Ed25519Keypair::generate().sign(signed_data);
        break;
      }
    }
  }
};

TEST(NoiseHandshake, BothSidesAuthenticateAndShareKeys) {
  const auto alice = Ed25519Keypair::generate();
  const auto bob = Ed25519Keypair::generate();
  Handshake initiator(Role::Initiator, std::make_shared<Credentials>(alice), {"/yamux/1.0.0"});
  Handshake responder(Role::Responder, std::make_shared<Credentials>(bob), {"/yamux/1.0.0", "/mplex/6.7.0"});
  ASSERT_EQ(run(initiator, responder), "");
  ASSERT_TRUE(initiator.complete() && responder.complete());
  EXPECT_EQ(initiator.remote().peer, PeerId::from_public_key(bob.public_key()));
  EXPECT_EQ(responder.remote().peer, PeerId::from_public_key(alice.public_key()));
  EXPECT_EQ(initiator.remote().stream_muxers, (std::vector<std::string>{"/yamux/1.0.0", "/mplex/6.7.0"}));
  EXPECT_EQ(responder.remote().stream_muxers, (std::vector<std::string>{"/yamux/1.0.0"}));

  CipherState a_send = initiator.take_sender();
  CipherState b_receive = responder.take_receiver();
  for (const std::string text : {"first", "", "third message"}) {
    Bytes sealed;
    ASSERT_TRUE(a_send.encrypt({}, as_bytes(text), sealed));
    auto opened = b_receive.decrypt({}, sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(as_text(*opened), text);
  }
  Bytes sealed;
  ASSERT_TRUE(a_send.encrypt({}, as_bytes("tampered"), sealed));
  sealed[2] ^= 1;
  EXPECT_FALSE(b_receive.decrypt({}, sealed));
}

TEST(NoiseHandshake, RefusesForgedIdentities) {
  using Forgery = ForgedCredentials::Forgery;
  const std::vector<std::pair<Forgery, std::string>> cases = {
      {Forgery::Signature, "Noise handshake with an invalid static key signature"},
      {Forgery::SignedByAnother, "Noise handshake with an invalid static key signature"},
      {Forgery::KeyType, "Noise handshake with an unsupported identity key type: Secp256k1"},
  };
  for (const auto& [forgery, expected] : cases) {
    // The forger as responder: the initiator refuses message 2.
    Handshake initiator(Role::Initiator, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    Handshake forged_responder(Role::Responder, std::make_shared<ForgedCredentials>(Ed25519Keypair::generate(), forgery), {});
    EXPECT_EQ(run(initiator, forged_responder), expected);
    // The forger as initiator: the responder refuses message 3.
    Handshake forged_initiator(Role::Initiator, std::make_shared<ForgedCredentials>(Ed25519Keypair::generate(), forgery), {});
    Handshake responder(Role::Responder, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    EXPECT_EQ(run(forged_initiator, responder), expected);
    EXPECT_FALSE(responder.complete());
  }
}

TEST(NoiseHandshake, RefusesAnotherPeerThanTheDialledOne) {
  const auto expected = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  const auto actual = Ed25519Keypair::generate();
  Handshake initiator(Role::Initiator, std::make_shared<Credentials>(Ed25519Keypair::generate()), {}, expected);
  Handshake responder(Role::Responder, std::make_shared<Credentials>(actual), {});
  const std::string error = run(initiator, responder);
  EXPECT_EQ(error, "peer id mismatch: expected " + expected.to_base58() + ", the peer is " +
                       PeerId::from_public_key(actual.public_key()).to_base58());
}

TEST(NoiseHandshake, RefusesTruncatedAndTamperedMessages) {
  for (size_t cut : {size_t{0}, size_t{10}, size_t{31}, size_t{64}, size_t{95}}) {
    Handshake initiator(Role::Initiator, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    Handshake responder(Role::Responder, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    ASSERT_TRUE(responder.read_message(*initiator.write_message()));
    Bytes second = *responder.write_message();
    second.resize(std::min(cut, second.size()));
    EXPECT_FALSE(initiator.read_message(second)) << cut;
  }
  Handshake initiator(Role::Initiator, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
  Handshake responder(Role::Responder, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
  ASSERT_TRUE(responder.read_message(*initiator.write_message()));
  Bytes second = *responder.write_message();
  second[40] ^= 1;  // inside the encrypted static key
  EXPECT_EQ(initiator.read_message(second).error(), "Noise message failed authentication");
  EXPECT_FALSE(initiator.write_message());  // a failed handshake stays failed
}

TEST(NoiseFrames, DecoderSplitsLengthPrefixedMessages) {
  Bytes wire;
  append_frame(as_bytes("abc"), wire);
  append_frame(as_bytes(""), wire);
  append_frame(Bytes(300, 7), wire);
  FrameDecoder decoder;
  std::vector<size_t> sizes;
  for (const uint8_t byte : wire) {  // one byte at a time
    decoder.feed(ByteView(&byte, 1));
    while (auto frame = decoder.next()) sizes.push_back(frame->size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 0, 300}));
  EXPECT_EQ(decoder.buffered(), 0u);
}

}  // namespace
}  // namespace p2p::noise
