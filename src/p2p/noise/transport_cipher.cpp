/*
 * Encrypts one direction of a Noise channel with libcrypto. Construction loads the key into an
 * OpenSSL context once; after that seal() or open_in_place() sets just a fresh nonce per message.
 * The nonce comes from a counter that both ends advance in step, so messages must be opened in the
 * order they were sealed.
 */
#include "p2p/noise/transport_cipher.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

#include "p2p/noise/handshake.h"

namespace p2p::noise {
namespace {

// Fetched once: an implicit fetch on every context set-up costs a provider look-up each time.
const EVP_CIPHER* chacha20_poly1305() {
  // Null if the fetch fails, which the constructor turns into an exception. The cipher is shared
  // by all contexts and kept for the life of the process.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

// EVP lengths are int; a Noise message of at most 65535 bytes fits.
int as_int(size_t size) { return static_cast<int>(size); }

}  // namespace

TransportCipher::TransportCipher(const std::array<uint8_t, 32>& key, Direction direction, uint64_t nonce)
    : context_(EVP_CIPHER_CTX_new()), direction_(direction), nonce_(nonce) {
  const EVP_CIPHER* cipher = chacha20_poly1305();
  // Sets cipher, key and direction but no nonce, so the per-message calls can pass null for the
  // first two and skip the key set-up.
  if (context_ == nullptr || cipher == nullptr ||
      EVP_CipherInit_ex2(context_, cipher, key.data(), nullptr, direction == Direction::Seal ? 1 : 0, nullptr) != 1) {
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // here; freeing null is allowed.
    EVP_CIPHER_CTX_free(context_);
    throw std::runtime_error("ChaCha20-Poly1305 is not available from libcrypto");
  }
}

TransportCipher::TransportCipher(CipherState&& state, Direction direction)
    : TransportCipher(state.key_, direction, state.nonce_) {
  // Leaves the source without a key, so it cannot go on using the nonces that now belong to this
  // cipher.
  state = CipherState();
}

TransportCipher::~TransportCipher() { EVP_CIPHER_CTX_free(context_); }

// The source keeps a null context, which seal() and open_in_place() refuse and the destructor
// accepts.
TransportCipher::TransportCipher(TransportCipher&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), direction_(other.direction_), nonce_(other.nonce_) {}

TransportCipher& TransportCipher::operator=(TransportCipher&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
    direction_ = other.direction_;
    nonce_ = other.nonce_;
  }
  return *this;
}

Expected<void> TransportCipher::seal(ByteView plaintext, uint8_t* out) {
  if (context_ == nullptr || direction_ != Direction::Seal) return failure("not a sealing cipher");
  std::array<uint8_t, 12> nonce{};
  // The counter advances before any encryption, so a failed seal uses up its nonce rather than
  // leaving it for other data.
  if (auto ok = next_nonce(nonce_, nonce); !ok) return ok;
  int written = 0;
  int last = 0;
  // An empty plaintext skips the update and yields just a tag. The tag can be fetched only after
  // the final call, and goes right behind the ciphertext.
  if (EVP_CipherInit_ex2(context_, nullptr, nullptr, nonce.data(), 1, nullptr) != 1 ||
      (!plaintext.empty() && EVP_CipherUpdate(context_, out, &written, plaintext.data(), as_int(plaintext.size())) != 1) ||
      EVP_CipherFinal_ex(context_, out + written, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plaintext.size()) != 1) {
    return failure("Noise message could not be sealed");
  }
  return {};
}

Expected<void> TransportCipher::open_in_place(std::span<uint8_t> message) {
  if (context_ == nullptr || direction_ != Direction::Open) return failure("not an opening cipher");
  if (message.size() < kTagSize) return failure("Noise message shorter than its tag");
  std::array<uint8_t, 12> nonce{};
  if (auto ok = next_nonce(nonce_, nonce); !ok) return ok;
  const size_t length = message.size() - kTagSize;
  int written = 0;
  int last = 0;
  // The update overwrites ciphertext with plaintext before the final call checks the tag, so the
  // buffer may be used only after success.
  if (EVP_CipherInit_ex2(context_, nullptr, nullptr, nonce.data(), 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, kTagSize, message.data() + length) != 1 ||
      (length > 0 && EVP_CipherUpdate(context_, message.data(), &written, message.data(), as_int(length)) != 1) ||
      EVP_CipherFinal_ex(context_, message.data() + written, &last) != 1) {
    return failure("Noise message failed authentication");
  }
  return {};
}

}  // namespace p2p::noise
