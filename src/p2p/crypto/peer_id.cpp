/*
 * Turns public keys into multihash ids and moves those ids between binary, base58 and CID text,
 * with the multihash bytes as the only stored state. Text input is first reduced to multihash
 * bytes and then passed to from_bytes, so both text forms meet the same checks as binary input.
 * The printing methods start from those same bytes, and inlined_public_key reads the key back when
 * the multihash carries it whole.
 */
#include "p2p/crypto/peer_id.h"

#include <sodium.h>

#include "p2p/base/multibase.h"
#include "p2p/base/varint.h"

namespace p2p {
namespace {

constexpr uint64_t kIdentityHash = 0x00;
constexpr uint64_t kSha256 = 0x12;
constexpr uint64_t kLibp2pKeyCodec = 0x72;
// An Ed25519 key encodes to 36 bytes (4 of protobuf framing and 32 of key), so it is inlined and
// its multihash takes 38 bytes: 0x00, 0x24, then the encoding.
constexpr size_t kMaxInlineKeyLength = 42;

}  // namespace

PeerId PeerId::from_public_key(const PublicKey& key) {
  const Bytes encoded = key.to_protobuf();
  PeerId id;
  if (encoded.size() <= kMaxInlineKeyLength) {
    varint::encode(kIdentityHash, id.bytes_);
    varint::encode(encoded.size(), id.bytes_);
    append(id.bytes_, encoded);
  } else {
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, encoded.data(), encoded.size());
    varint::encode(kSha256, id.bytes_);
    varint::encode(sizeof digest, id.bytes_);
    append(id.bytes_, ByteView(digest, sizeof digest));
  }
  return id;
}

Expected<PeerId> PeerId::from_bytes(ByteView multihash) {
  const varint::Decoded code = varint::decode(multihash);
  if (code.status != varint::Status::Ok) return failure("invalid multihash code");
  const varint::Decoded length = varint::decode(multihash.subspan(code.length));
  if (length.status != varint::Status::Ok) return failure("invalid multihash length");
  const size_t header = code.length + length.length;
  // Equality refuses trailing bytes as well as a short digest.
  if (length.value != multihash.size() - header) return failure("multihash length does not match its digest");
  if (code.value == kIdentityHash) {
    if (length.value > kMaxInlineKeyLength) return failure("identity multihash too long for a peer id");
    // The content has to parse as a key, not just fit the length; the parsed key is dropped, since
    // the bytes already hold it.
    if (!PublicKey::from_protobuf(multihash.subspan(header))) return failure("identity multihash without a public key");
  } else if (code.value == kSha256) {
    if (length.value != 32) return failure("SHA-256 multihash of the wrong length");
  } else {
    return failure("unsupported multihash in peer id");
  }
  PeerId id;
  id.bytes_.assign(multihash.begin(), multihash.end());
  return id;
}

Expected<PeerId> PeerId::parse(std::string_view text) {
  if (text.empty()) return failure("empty peer id");
  // The leading zero byte of an identity multihash becomes '1' in base58, and a 34-byte multihash
  // starting 0x12 0x20 comes out as "Qm", so the first characters tell bare base58 from multibase.
  if (text.front() == '1' || text.starts_with("Qm")) {
    auto bytes = multibase::base58_decode(text, 128);
    if (!bytes) return failure("peer id is not valid base58");
    return from_bytes(*bytes);
  }
  auto bytes = multibase::decode(text);
  if (!bytes) return failure("peer id is neither base58 nor multibase");
  // CIDv1: version 1, codec libp2p-key, then the multihash.
  const varint::Decoded version = varint::decode(*bytes);
  if (version.status != varint::Status::Ok || version.value != 1) return failure("peer id CID is not version 1");
  const ByteView rest = ByteView(*bytes).subspan(version.length);
  const varint::Decoded codec = varint::decode(rest);
  if (codec.status != varint::Status::Ok || codec.value != kLibp2pKeyCodec) {
    return failure("peer id CID is not a libp2p-key");
  }
  return from_bytes(rest.subspan(codec.length));
}

std::string PeerId::to_base58() const { return multibase::base58_encode(bytes_); }

// Mirrors the CID branch of parse: 0x01, 0x72, then the multihash unchanged.
std::string PeerId::to_cid() const {
  Bytes cid;
  varint::encode(1, cid);
  varint::encode(kLibp2pKeyCodec, cid);
  append(cid, bytes_);
  return multibase::encode_base32(cid);
}

std::string PeerId::debug() const { return "PeerId(\"" + to_base58() + "\")"; }

std::optional<PublicKey> PeerId::inlined_public_key() const {
  // A SHA-256 id holds only a digest, from which no key can be recovered.
  if (bytes_.size() < 2 || bytes_[0] != kIdentityHash) return std::nullopt;
  const varint::Decoded length = varint::decode(ByteView(bytes_).subspan(1));
  if (length.status != varint::Status::Ok) return std::nullopt;
  auto key = PublicKey::from_protobuf(ByteView(bytes_).subspan(1 + length.length));
  if (!key) return std::nullopt;
  return *key;
}

}  // namespace p2p
