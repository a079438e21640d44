#pragma once
// Identity keys with the libp2p protobuf encodings (KeyType = 1 varint, Data = 2 bytes). Ed25519 is
// the one key type this stack holds and signs with; other types' public keys are recognised so that
// a peer offering one is refused with a clear reason.
#include <array>
#include <cstdint>
#include <string>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"

namespace p2p {

enum class KeyType : uint8_t { Rsa = 0, Ed25519 = 1, Secp256k1 = 2, Ecdsa = 3 };

std::string key_type_name(uint64_t type);

class PublicKey {
 public:
  static PublicKey ed25519(const std::array<uint8_t, 32>& key);
  // The protobuf form (the bytes a peer id is made of).
  static Expected<PublicKey> from_protobuf(ByteView encoded);

  KeyType type() const { return type_; }
  const Bytes& data() const { return data_; }
  Bytes to_protobuf() const;
  // True when `signature` is this key's signature of `message`; false for unsupported key types.
  bool verify(ByteView message, ByteView signature) const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  KeyType type_ = KeyType::Ed25519;
  Bytes data_;
};

class Ed25519Keypair {
 public:
  static Ed25519Keypair generate();
  // The 32-byte seed followed by the 32-byte public key (the protobuf Data of a private key).
  static Expected<Ed25519Keypair> from_bytes(ByteView secret_and_public);
  // The protobuf private key: only Ed25519 is accepted; other types are refused as unsupported.
  static Expected<Ed25519Keypair> from_protobuf(ByteView encoded);

  Bytes to_protobuf() const;  // 0x08 0x01 0x12 0x40 + 64 bytes
  PublicKey public_key() const;
  const std::array<uint8_t, 32>& public_bytes() const { return public_; }
  std::array<uint8_t, 64> sign(ByteView message) const;

  Ed25519Keypair(const Ed25519Keypair&) = default;
  Ed25519Keypair& operator=(const Ed25519Keypair&) = default;
  ~Ed25519Keypair();

 private:
  Ed25519Keypair() = default;
  std::array<uint8_t, 64> secret_{};  // libsodium's layout: seed then public key
  std::array<uint8_t, 32> public_{};
};

// Called once before any key work (libsodium's initialisation); safe to call again.
void init_crypto();

}  // namespace p2p
