#pragma once
// The transport phase's ChaCha20-Poly1305 (after the handshake's split), on OpenSSL's libcrypto: its
// vectorised code seals and opens about twice as fast as libsodium's on the same core, and one
// stream's throughput is bound by this cipher. The handshake keeps libsodium; both compute the same
// AEAD, so the bytes on the wire are the same whichever library made them.
#include <array>
#include <cstdint>
#include <span>

#include "p2p/base/bytes.h"
#include "p2p/base/expected.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace p2p::noise {

class CipherState;

class TransportCipher {
 public:
  enum class Direction { Seal, Open };

  // Takes over the key and nonce of a handshake's CipherState.
  TransportCipher(CipherState&& state, Direction direction);
  TransportCipher(const std::array<uint8_t, 32>& key, Direction direction, uint64_t nonce = 0);
  ~TransportCipher();
  TransportCipher(TransportCipher&& other) noexcept;
  TransportCipher& operator=(TransportCipher&& other) noexcept;
  TransportCipher(const TransportCipher&) = delete;
  TransportCipher& operator=(const TransportCipher&) = delete;

  // Writes the ciphertext and the 16-byte tag of `plaintext` to `out` (plaintext.size() + 16 bytes;
  // `out` may be where `plaintext` is).
  Expected<void> seal(ByteView plaintext, uint8_t* out);
  // Decrypts in place: `message` is ciphertext and tag; on success its first size-16 bytes are the
  // plaintext. On failure the message's contents are undefined.
  Expected<void> open_in_place(std::span<uint8_t> message);

 private:
  EVP_CIPHER_CTX* context_ = nullptr;
  Direction direction_;
  uint64_t nonce_ = 0;
};

}  // namespace p2p::noise
