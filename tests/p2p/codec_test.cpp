// Varints, the protobuf codec, base58/base32, keys and peer ids.
#include <gtest/gtest.h>

#include "p2p/base/multibase.h"
#include "p2p/base/protobuf.h"
#include "p2p/base/varint.h"
#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"

namespace p2p {
namespace {

// Pins the byte-level encodings of the peer-to-peer layer, from variable-length integers and
// protobuf fields through base58 and base32 text to private keys and peer ids. The later layers
// build on the earlier ones: a key is a small protobuf message, and a peer id wraps the public key
// in the same format before it becomes text. Most cases pair a known encoding with its value or
// feed in damaged input that must be refused. The helper here turns hex into bytes and ignores an
// odd last digit.
Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Seven bits go into each byte, lowest first, with the top bit set while more follow. For 300 the
// low seven bits are 44, giving ac, and the remaining 2 gives 02. The last case fills 63 bits,
// which is nine bytes, the longest form accepted.
TEST(Varint, EncodesAndDecodesTheShortestForm) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {255, "ff01"}, {300, "ac02"}, {16384, "808001"},
      {(1ull << 63) - 1, "ffffffffffffffff7f"}};
  for (const auto& [value, encoded] : cases) {
    Bytes out;
    varint::encode(value, out);
    EXPECT_EQ(out, hex(encoded)) << value;
    const auto decoded = varint::decode(out);
    EXPECT_EQ(decoded.status, varint::Status::Ok);
    EXPECT_EQ(decoded.value, value);
    EXPECT_EQ(decoded.length, out.size());
    EXPECT_EQ(varint::encoded_length(value), out.size());
  }
}

// NeedMore means that further bytes could still complete the value, while Invalid is final. Nine
// bytes that all announce another are therefore Invalid at once, since a tenth is not allowed. In
// 8000 the second byte adds nothing, so it is not the shortest form.
TEST(Varint, RefusesPaddedOverlongAndReportsTruncation) {
  EXPECT_EQ(varint::decode(hex("8000")).status, varint::Status::Invalid);                  // padded zero
  EXPECT_EQ(varint::decode(hex("ff80")).status, varint::Status::NeedMore);                // truncated
  EXPECT_EQ(varint::decode(hex("")).status, varint::Status::NeedMore);
  EXPECT_EQ(varint::decode(hex("ffffffffffffffffff01")).status, varint::Status::Invalid);  // ten bytes
  EXPECT_EQ(varint::decode(hex("ffffffffffffffffff")).status, varint::Status::Invalid);    // nine, still going
}

TEST(Protobuf, ReadsWhatItWritesAndSkipsUnknownFields) {
  protobuf::Writer writer;
  writer.varint_field(1, 150);
  writer.string_field(2, "testing");
  writer.bytes_field(15, Bytes{1, 2, 3});
  const Bytes bytes = writer.take();
  // Tag 08 is field 1 as a varint. 150 splits into a low part of 22, written 96 with the
  // continuation bit, and then 01.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), hex("089601"));

  protobuf::Reader reader(bytes);
  protobuf::Field field;
  // The result has two levels: the outer one tells whether reading failed and the inner one
  // whether a field was read. The end of the input is a success holding false, as the last check
  // shows.
  ASSERT_TRUE(*reader.next(field));
  EXPECT_EQ(field.number, 1u);
  EXPECT_EQ(field.integer, 150u);
  ASSERT_TRUE(*reader.next(field));
  EXPECT_EQ(as_text(field.bytes), "testing");
  ASSERT_TRUE(*reader.next(field));
  EXPECT_EQ(field.number, 15u);
  EXPECT_FALSE(*reader.next(field));
}

TEST(Protobuf, RefusesMalformedInput) {
  const std::vector<std::string> bad = {
      "0a05616263",  // length past the end
      "0b",          // group start
      "08",          // varint missing
      "0d0102",      // truncated fixed32
      "00",          // field number zero
      "0a",          // length missing
  };
  for (const auto& input : bad) {
    const Bytes bytes = hex(input);
    protobuf::Reader reader(bytes);
    protobuf::Field field;
    bool failed = false;
    // Reading stops at the first error or at a clean end, and a clean end leaves the flag false,
    // so the case fails. The bound keeps a reader that makes no progress from looping forever.
    for (int i = 0; i < 4 && !failed; ++i) {
      auto more = reader.next(field);
      if (!more) failed = true;
      else if (!*more) break;
    }
    EXPECT_TRUE(failed) << input;
  }
}

TEST(Multibase, Base58AndBase32Vectors) {
  EXPECT_EQ(multibase::base58_encode(as_bytes("hello world")), "StV1DL6CwTryKyV");
  // Each leading zero byte becomes a "1", the zero digit of base58, and the value 1 becomes "2".
  // Without this rule the zeros would be lost when decoding.
  EXPECT_EQ(multibase::base58_encode(Bytes{0, 0, 1}), "112");
  EXPECT_EQ(*multibase::base58_decode("112"), (Bytes{0, 0, 1}));
  // These four characters are left out of the base58 alphabet because they are easily confused.
  EXPECT_FALSE(multibase::base58_decode("0OIl"));
  // Six bytes are 48 bits, which need ten characters of five bits. The text carries no "="
  // padding.
  EXPECT_EQ(multibase::base32_encode(as_bytes("foobar")), "mzxw6ytboi");
  EXPECT_EQ(*multibase::base32_decode("MZXW6YTBOI"), to_bytes("foobar"));
  EXPECT_FALSE(multibase::base32_decode("mzxw6ytboi1"));
  // The leading "z" names the encoding, base58, and is not part of the data. An unknown prefix
  // such as "?" is refused.
  EXPECT_EQ(*multibase::decode("zStV1DL6CwTryKyV"), to_bytes("hello world"));
  EXPECT_FALSE(multibase::decode("?abc"));
}

TEST(Keys, PrivateKeyEncodingIsSixtyEightBytesAndRoundTrips) {
  const Ed25519Keypair key = Ed25519Keypair::generate();
  const Bytes encoded = key.to_protobuf();
  ASSERT_EQ(encoded.size(), 68u);
  // Type 1 and a length of 64: the data is the 32-byte seed followed by the 32-byte public key, so
  // the whole encoding is 4 + 64 = 68 bytes.
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), hex("08011240"));
  auto decoded = Ed25519Keypair::from_protobuf(encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->public_bytes(), key.public_bytes());
  const auto signature = key.sign(as_bytes("message"));
  EXPECT_TRUE(key.public_key().verify(as_bytes("message"), signature));
  EXPECT_FALSE(key.public_key().verify(as_bytes("other"), signature));
}

TEST(Keys, RefusesForeignTypesTruncationAndMismatchedHalves) {
  Bytes encoded = Ed25519Keypair::generate().to_protobuf();
  Bytes secp = encoded;
  // Index 1 is the value of the type field. Changing it alone leaves the rest well formed, so the
  // error must name the type and not complain about the data.
  secp[1] = 2;
  EXPECT_EQ(Ed25519Keypair::from_protobuf(secp).error(), "unsupported key type: Secp256k1");
  Bytes rsa = encoded;
  rsa[1] = 0;
  EXPECT_EQ(Ed25519Keypair::from_protobuf(rsa).error(), "unsupported key type: RSA");
  EXPECT_FALSE(Ed25519Keypair::from_protobuf(Bytes(encoded.begin(), encoded.begin() + 40)));
  Bytes mismatched = encoded;
  mismatched.back() ^= 1;  // public half no longer matches the seed
  EXPECT_FALSE(Ed25519Keypair::from_protobuf(mismatched));
  // The framing is valid and the type is Ed25519, but the data is 4 bytes long instead of 64, so
  // the length of the key needs a check of its own.
  EXPECT_FALSE(Ed25519Keypair::from_protobuf(hex("0801120412345678")));
}

TEST(PeerId, Ed25519IdsAreInlinedKeysInBothTextForms) {
  const Ed25519Keypair key = Ed25519Keypair::generate();
  const PeerId id = PeerId::from_public_key(key.public_key());
  ASSERT_EQ(id.bytes().size(), 38u);
  // 00 is the identity multihash, meaning the content is stored and not hashed, and 24 is its
  // length of 36. Then come the key type, 08 01, and 12 20 for a 32-byte key, so the id has 6 + 32
  // = 38 bytes.
  EXPECT_EQ(Bytes(id.bytes().begin(), id.bytes().begin() + 6), hex("002408011220"));
  const std::string text = id.to_base58();
  EXPECT_TRUE(text.starts_with("12D3KooW")) << text;
  EXPECT_EQ(*PeerId::parse(text), id);
  const std::string cid = id.to_cid();
  EXPECT_TRUE(cid.starts_with("bafzaa")) << cid;
  EXPECT_EQ(*PeerId::parse(cid), id);
  EXPECT_EQ(id.debug(), "PeerId(\"" + text + "\")");
  // Because the key is stored whole, it can be recovered from the id alone. An id that is a
  // SHA-256 hash would not allow this.
  EXPECT_EQ(id.inlined_public_key()->data(), key.public_key().data());
}

TEST(PeerId, RefusesMalformedIds) {
  const std::vector<std::string> bad = {
      "", "12D3KooW", "12D3KooW0OIl", "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5",  // truncated sha256 id
      "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi",                 // a CID of another codec
      "zzzz", "b!!!!"};
  for (const auto& text : bad) EXPECT_FALSE(PeerId::parse(text)) << text;
  // The same text as the truncated case above with its last character restored, so the refusal
  // there is due to the missing character and not to this kind of id.
  EXPECT_TRUE(PeerId::parse("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5P"));  // a SHA-256 id
}

}  // namespace
}  // namespace p2p
