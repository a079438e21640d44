#pragma once
// Peer ids: the multihash of a peer's protobuf public key (the identity hash for keys of at most 42
// bytes, SHA-256 otherwise). Text forms: base58btc ("12D3KooW…" for Ed25519) and the CIDv1 form
// (multibase base32, codec libp2p-key), both accepted when parsing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"

namespace p2p {

class PeerId {
 public:
  PeerId() = default;
  static PeerId from_public_key(const PublicKey& key);
  // The multihash bytes (as carried in /p2p/ address components).
  static Expected<PeerId> from_bytes(ByteView multihash);
  // base58btc text or a CIDv1 in multibase.
  static Expected<PeerId> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  std::string to_base58() const;
  std::string to_cid() const;  // "b…": CIDv1, libp2p-key, base32
  // The debug form used in diagnostics: PeerId("12D3KooW…").
  std::string debug() const;
  // The public key inlined in an identity multihash, when there is one.
  std::optional<PublicKey> inlined_public_key() const;
  bool empty() const { return bytes_.empty(); }

  friend bool operator==(const PeerId&, const PeerId&) = default;
  friend auto operator<=>(const PeerId& a, const PeerId& b) { return a.bytes_ <=> b.bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace p2p

template <>
struct std::hash<p2p::PeerId> {
  size_t operator()(const p2p::PeerId& id) const noexcept {
    return std::hash<std::string_view>{}(p2p::as_text(id.bytes()));
  }
};
