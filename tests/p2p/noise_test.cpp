// The Noise XX handshake with the libp2p payload, in memory: both sides agree on keys and learn each
// other's identity; bad signatures, foreign key types, tampering and the wrong peer are refused.
#include <gtest/gtest.h>

#include "p2p/base/protobuf.h"
#include "p2p/noise/handshake.h"
#include "p2p/noise/transport_cipher.h"

namespace p2p::noise {
namespace {

using Role = Handshake::Role;

// Moves messages between two handshakes until both finish or one fails; the failure text, if any.
std::string run(Handshake& initiator, Handshake& responder) {
  // The writer alternates with the turn: initiator, responder, initiator, which are the three
  // messages of XX. Each message is read before the next is written, because the reply depends on
  // it.
  Handshake* sides[2] = {&initiator, &responder};
  for (int turn = 0; turn < 3; ++turn) {
    Handshake& writer = *sides[turn % 2];
    Handshake& reader = *sides[(turn + 1) % 2];
    auto message = writer.write_message();
    if (!message) return message.error();
    auto read = reader.read_message(*message);
    if (!read) return read.error();
  }
  // Empty text means only that no call failed. Whether both sides are complete is for the caller
  // to check.
  return {};
}

// Starts from ordinary credentials and then spoils one thing, so a refusal can be traced to that
// one change. It writes the protected members of the base directly, after the base constructor has
// filled them.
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
        // 33 bytes is the size of a compressed secp256k1 point, and its first byte, 2, is a usual
        // prefix for one. The signature stays as it was, since the refusal expected here names the
        // key type.
        writer.bytes_field(2, Bytes(33, 2));
        identity_public_protobuf_ = writer.take();
        break;
      }
      case Forgery::SignedByAnother: {
        // The signed text is the right one, prefix and static key, but a fresh key signs it. The
        // identity sent along is still the original, so the signature is well formed and fails
        // only against that identity.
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
  // The two muxer lists differ on purpose: equal lists could not show whether a side reports the
  // other's list or its own.
  Handshake initiator(Role::Initiator, std::make_shared<Credentials>(alice), {"/yamux/1.0.0"});
  Handshake responder(Role::Responder, std::make_shared<Credentials>(bob), {"/yamux/1.0.0", "/mplex/6.7.0"});
  ASSERT_EQ(run(initiator, responder), "");
  ASSERT_TRUE(initiator.complete() && responder.complete());
  EXPECT_EQ(initiator.remote().peer, PeerId::from_public_key(bob.public_key()));
  EXPECT_EQ(responder.remote().peer, PeerId::from_public_key(alice.public_key()));
  EXPECT_EQ(initiator.remote().stream_muxers, (std::vector<std::string>{"/yamux/1.0.0", "/mplex/6.7.0"}));
  EXPECT_EQ(responder.remote().stream_muxers, (std::vector<std::string>{"/yamux/1.0.0"}));

  // Each direction has its own cipher, so what the initiator's sender seals must be opened by the
  // responder's receiver.
  CipherState a_send = initiator.take_sender();
  CipherState b_receive = responder.take_receiver();
  // One pair of ciphers serves all the messages, so their nonces must advance together. The empty
  // text is a valid message too: it seals to the tag alone.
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
  // A signature that is damaged and one made by another key give the same error. Only the key type
  // is reported apart.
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
    // The responder reads the last message, so it must not count as complete when that message is
    // refused.
    EXPECT_FALSE(responder.complete());
  }
}

// A peer that comes back with the same keys is let in again; one that presents the same identity and
// static key with another signature is still refused after the good ones were seen.
TEST(NoiseHandshake, ReconnectionsAreCheckedAsStrictlyAsTheFirst) {
  const auto alice = Ed25519Keypair::generate();
  // Both rounds share this object, so the second one presents the same static key and signature
  // again. The responder gets a new identity each round.
  const auto good = std::make_shared<Credentials>(alice);
  for (int round = 0; round < 2; ++round) {
    Handshake initiator(Role::Initiator, good, {});
    Handshake responder(Role::Responder, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    ASSERT_EQ(run(initiator, responder), "") << round;
    EXPECT_EQ(responder.remote().peer, PeerId::from_public_key(alice.public_key()));
  }
  // Takes over the model's static key pair and signature, then flips one bit of the signature. The
  // copy must come first, or it would undo the flip.
  struct SameKeysOtherSignature : Credentials {
    explicit SameKeysOtherSignature(const Credentials& model) : Credentials(model.identity()) {
      static_public_ = model.static_public();
      static_secret_ = model.static_secret();
      signature_ = model.static_signature();
      signature_[20] ^= 0x01;
    }
  };
  Handshake forged(Role::Initiator, std::make_shared<SameKeysOtherSignature>(*good), {});
  Handshake responder(Role::Responder, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
  EXPECT_EQ(run(forged, responder), "Noise handshake with an invalid static key signature");
}

TEST(NoiseHandshake, RefusesAnotherPeerThanTheDialledOne) {
  const auto expected = PeerId::from_public_key(Ed25519Keypair::generate().public_key());
  const auto actual = Ed25519Keypair::generate();
  // The last argument is the dialled peer. The responder's credentials are genuine, so only the
  // comparison with this id can stop the handshake.
  Handshake initiator(Role::Initiator, std::make_shared<Credentials>(Ed25519Keypair::generate()), {}, expected);
  Handshake responder(Role::Responder, std::make_shared<Credentials>(actual), {});
  const std::string error = run(initiator, responder);
  EXPECT_EQ(error, "peer id mismatch: expected " + expected.to_base58() + ", the peer is " +
                       PeerId::from_public_key(actual.public_key()).to_base58());
}

TEST(NoiseHandshake, RefusesTruncatedAndTamperedMessages) {
  // Message 2 is a 32-byte ephemeral key, the static key with its tag in bytes 32 to 79, then the
  // payload. Cuts at 0, 10 and 31 end in the first part and 64 in the second, while 95 leaves 15
  // payload bytes, one short of a tag.
  for (size_t cut : {size_t{0}, size_t{10}, size_t{31}, size_t{64}, size_t{95}}) {
    Handshake initiator(Role::Initiator, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    Handshake responder(Role::Responder, std::make_shared<Credentials>(Ed25519Keypair::generate()), {});
    // The initiator must have sent message 1 before it can read message 2. Each cut needs a new
    // pair, because a failed handshake cannot be used again.
    ASSERT_TRUE(responder.read_message(*initiator.write_message()));
    Bytes second = *responder.write_message();
    // The min keeps resize() from padding a shorter message with zeros.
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

// The transport phase runs on another library than the handshake: both must make and accept the same
// bytes, every frame must be authenticated, and frames must arrive in their nonce order.
TEST(NoiseTransport, SealsAndOpensLikeTheHandshakeCipher) {
  const std::array<uint8_t, 32> key{9, 8, 7};
  // All four ciphers start from the same key and the same first nonce, so their outputs can be
  // compared as long as each handles every message once and in order.
  CipherState reference_sender(key);
  CipherState reference_receiver(key);
  TransportCipher sealer(CipherState{key}, TransportCipher::Direction::Seal);
  TransportCipher opener(CipherState{key}, TransportCipher::Direction::Open);
  // The sizes cover empty input, both sides of the 64-byte cipher block and the largest plaintext
  // allowed.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{1000}, kMaxPlaintext}) {
    Bytes plaintext(size);
    for (size_t i = 0; i < size; ++i) plaintext[i] = static_cast<uint8_t>(i * 7 + size);
    Bytes reference;
    ASSERT_TRUE(reference_sender.encrypt({}, plaintext, reference));
    // seal() gets a bare pointer, so the buffer must already have room for the text and the tag.
    Bytes sealed(size + kTagSize);
    ASSERT_TRUE(sealer.seal(plaintext, sealed.data()));
    EXPECT_EQ(sealed, reference) << size;
    // Opening overwrites the buffer, so the comparison with the reference has to come before it.
    // The plaintext then stands at the front.
    ASSERT_TRUE(opener.open_in_place(sealed)) << size;
    EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), sealed.begin())) << size;
    auto opened = reference_receiver.decrypt({}, reference);
    ASSERT_TRUE(opened) << size;
    EXPECT_EQ(*opened, plaintext);
  }

  // Tampered ciphertext or tag, a replayed frame and a skipped frame all fail.
  const auto sealed_message = [&sealer](std::string_view text) {
    Bytes out(text.size() + kTagSize);
    EXPECT_TRUE(sealer.seal(as_bytes(text), out.data()));
    return out;
  };
  Bytes good = sealed_message("in order");
  Bytes tampered_body = sealed_message("flipped body");
  tampered_body[0] ^= 1;
  Bytes tampered_tag = sealed_message("flipped tag");
  tampered_tag.back() ^= 0x80;
  ASSERT_TRUE(opener.open_in_place(good));
  TransportCipher fresh_opener(CipherState{key}, TransportCipher::Direction::Open);
  EXPECT_FALSE(opener.open_in_place(tampered_body));
  EXPECT_FALSE(opener.open_in_place(tampered_tag));
  // One byte too short to hold even a tag.
  Bytes short_message(kTagSize - 1);
  EXPECT_FALSE(opener.open_in_place(short_message));
  Bytes out_of_order = sealed_message("out of order");
  // Kept for the last check, as open_in_place() works on the buffer it is given.
  Bytes copy = out_of_order;
  // The fresh opener expects nonce 0 and the message was sealed with 9, so authentication fails
  // although the key is right.
  EXPECT_FALSE(fresh_opener.open_in_place(out_of_order));  // sealed with a later nonce than the first

  // A sealing cipher does not open and an opening one does not seal.
  Bytes out(16 + kTagSize);
  EXPECT_FALSE(opener.seal(as_bytes("x"), out.data()));
  EXPECT_FALSE(sealer.open_in_place(copy));
}

TEST(NoiseFrames, DecoderSplitsLengthPrefixedMessages) {
  Bytes wire;
  append_frame(as_bytes("abc"), wire);
  append_frame(as_bytes(""), wire);
  // 300 does not fit in one byte, so this frame needs both bytes of the length prefix: 01 2c.
  append_frame(Bytes(300, 7), wire);
  FrameDecoder decoder;
  std::vector<size_t> sizes;
  for (const uint8_t byte : wire) {  // one byte at a time
    // Feeding single bytes splits even the length prefix, so the decoder must keep partial input
    // between calls. The loop ends on an absent frame, not on an empty one, which is why the size
    // 0 is recorded.
    decoder.feed(ByteView(&byte, 1));
    while (auto frame = decoder.next()) sizes.push_back(frame->size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 0, 300}));
  // Nothing may be left over once the last frame is out.
  EXPECT_EQ(decoder.buffered(), 0u);
}

}  // namespace
}  // namespace p2p::noise
