#pragma once
// Noise_XX_25519_ChaChaPoly_SHA256 with the libp2p handshake payload, as a state machine over whole
// handshake messages (the 2-byte length prefix is the caller's). Both sides prove their identity key
// by signing their static Noise key; the stream-muxer lists ride in the payload extensions, so a
// muxer can be agreed without another round trip.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"
#include "p2p/crypto/keys.h"
#include "p2p/crypto/peer_id.h"

namespace p2p::noise {

inline constexpr std::string_view kProtocolId = "/noise";
inline constexpr size_t kMaxMessage = 65535;      // a Noise message, on the wire after its 2-byte length
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kMaxPlaintext = kMaxMessage - kTagSize;

// The next ChaCha20-Poly1305 nonce of a Noise cipher: 4 zero bytes and the 64-bit little-endian
// `counter`, which then advances; its last value is reserved, so it fails there.
Expected<void> next_nonce(uint64_t& counter, std::array<uint8_t, 12>& nonce);

// ChaCha20-Poly1305 with a 64-bit counter nonce (the Noise CipherState).
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const std::array<uint8_t, 32>& key) : key_(key), has_key_(true) {}
  ~CipherState();
  CipherState(const CipherState&) = default;
  CipherState& operator=(const CipherState&) = default;

  bool has_key() const { return has_key_; }
  // Appends the ciphertext and tag of `plaintext` to `out`.
  Expected<void> encrypt(ByteView ad, ByteView plaintext, Bytes& out);
  // Decrypts in place: `message` is ciphertext and tag; on success the first size-16 bytes are the
  // plaintext.
  Expected<void> decrypt_in_place(ByteView ad, std::span<uint8_t> message);
  Expected<Bytes> decrypt(ByteView ad, ByteView message);

 private:
  friend class TransportCipher;  // takes over the key and nonce after the split
  std::array<uint8_t, 32> key_{};
  bool has_key_ = false;
  uint64_t nonce_ = 0;
};

// What a side brings to every handshake: the identity key, and a static X25519 key whose signature is
// made once (it proves the identity key, and its cost is not paid per connection).
class Credentials {
 public:
  explicit Credentials(const Ed25519Keypair& identity);
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  const Ed25519Keypair& identity() const { return identity_; }
  const std::array<uint8_t, 32>& static_public() const { return static_public_; }
  const std::array<uint8_t, 32>& static_secret() const { return static_secret_; }
  const std::array<uint8_t, 64>& static_signature() const { return signature_; }
  const Bytes& identity_public_protobuf() const { return identity_public_protobuf_; }

 protected:
  Ed25519Keypair identity_;
  std::array<uint8_t, 32> static_public_{};
  std::array<uint8_t, 32> static_secret_{};
  std::array<uint8_t, 64> signature_{};
  Bytes identity_public_protobuf_;
};

struct RemoteIdentity {
  PublicKey key;
  PeerId peer;
  std::vector<std::string> stream_muxers;  // as listed in the peer's extensions
};

class Handshake {
 public:
  enum class Role { Initiator, Responder };

  // `muxers`: the stream multiplexers to offer in the extensions (empty: offer none).
  // `expected_peer`: when set, a remote that proves another identity is refused.
  Handshake(Role role, std::shared_ptr<const Credentials> credentials, std::vector<std::string> muxers,
            std::optional<PeerId> expected_peer = std::nullopt);
  ~Handshake();
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // Whose turn: true when the next step is write_message().
  bool wants_to_write() const;
  bool complete() const { return step_ == 3; }

  Expected<Bytes> write_message();
  Expected<void> read_message(ByteView message);

  // After completion:
  const RemoteIdentity& remote() const { return *remote_; }
  CipherState take_sender();
  CipherState take_receiver();

 private:
  void mix_hash(ByteView data);
  void mix_key(ByteView input_key_material);
  void encrypt_and_hash(ByteView plaintext, Bytes& out);
  Expected<Bytes> decrypt_and_hash(ByteView ciphertext);
  Expected<std::array<uint8_t, 32>> dh(const std::array<uint8_t, 32>& secret, const std::array<uint8_t, 32>& peer);
  Bytes payload() const;
  Expected<void> check_payload(ByteView payload);
  void split();

  Role role_;
  std::shared_ptr<const Credentials> credentials_;
  std::vector<std::string> muxers_;
  std::optional<PeerId> expected_peer_;
  int step_ = 0;  // messages processed so far (0..3)
  bool failed_ = false;

  std::array<uint8_t, 32> chaining_key_{};
  std::array<uint8_t, 32> hash_{};
  CipherState cipher_;
  std::array<uint8_t, 32> ephemeral_secret_{};
  std::array<uint8_t, 32> ephemeral_public_{};
  std::array<uint8_t, 32> remote_ephemeral_{};
  std::array<uint8_t, 32> remote_static_{};
  std::optional<RemoteIdentity> remote_;
  CipherState sender_;
  CipherState receiver_;
};

// Splits a byte stream into Noise messages: a 2-byte big-endian length, then that many bytes.
class FrameDecoder {
 public:
  void feed(ByteView data);
  // Room for `size` more bytes to be read into directly, then commit() what was read.
  std::span<uint8_t> prepare(size_t size);
  void commit(size_t size) { end_ += size; }
  // The next whole message (a view into the decoder's buffer, valid until the next call), or nothing.
  std::optional<std::span<uint8_t>> next();
  size_t buffered() const { return end_ - offset_; }

 private:
  Bytes buffer_;  // bytes [offset_, end_) are unread; the rest is room
  size_t offset_ = 0;
  size_t end_ = 0;
};

void append_frame(ByteView message, Bytes& out);  // length prefix and message

}  // namespace p2p::noise
