/*
 * Holds public keys and Ed25519 key pairs, converts them to and from protobuf key messages, and
 * signs and verifies through libsodium. One reader and one writer serve both kinds of message,
 * with the type in field 1 and the raw bytes in field 2; the callers check type and length. Key
 * pairs from a message pass through from_bytes, which derives the public half again. generate and
 * from_bytes initialise libsodium before using it.
 */
#include "p2p/crypto/keys.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "p2p/base/protobuf.h"

namespace p2p {

void init_crypto() {
  // sodium_init returns 1 when it has already run, so repeated calls are harmless; only a negative
  // result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string key_type_name(uint64_t type) {
  switch (type) {
    case 0: return "RSA";
    case 1: return "Ed25519";
    case 2: return "Secp256k1";
    case 3: return "ECDSA";
    default: return "unknown key type " + std::to_string(type);
  }
}

namespace {

// `data` is a view into the encoded message and must be copied before that buffer goes away.
// `type` keeps all 64 bits, so that a large number is refused later rather than cut down to a
// known type.
struct KeyMessage {
  uint64_t type = 0;
  ByteView data;
};

// Both key messages have the same two required fields.
Expected<KeyMessage> read_key_message(ByteView encoded) {
  protobuf::Reader reader(encoded);
  protobuf::Field field;
  bool have_type = false;
  bool have_data = false;
  KeyMessage message;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure(more.error());
    if (!*more) break;
    // A repeated field overwrites the earlier one. Unlike in Reader, an unknown field is an error
    // here.
    if (field.number == 1 && field.type == protobuf::WireType::Varint) {
      message.type = field.integer;
      have_type = true;
    } else if (field.number == 2 && field.type == protobuf::WireType::LengthDelimited) {
      message.data = field.bytes;
      have_data = true;
    } else {
      return failure("unexpected field in key message");
    }
  }
  // Separate flags are needed because 0 is a real type, RSA, and empty data is still data that was
  // present.
  if (!have_type || !have_data) return failure("key message without type or data");
  return message;
}

// The fixed field order gives the same key the same bytes each time, which libp2p peer ids depend
// on, being derived from this encoding.
Bytes write_key_message(KeyType type, ByteView data) {
  protobuf::Writer writer;
  writer.varint_field(1, static_cast<uint64_t>(type));
  writer.bytes_field(2, data);
  return writer.take();
}

}  // namespace

PublicKey PublicKey::ed25519(const std::array<uint8_t, 32>& key) {
  PublicKey result;
  result.type_ = KeyType::Ed25519;
  result.data_.assign(key.begin(), key.end());
  return result;
}

Expected<PublicKey> PublicKey::from_protobuf(ByteView encoded) {
  auto message = read_key_message(encoded);
  if (!message) return failure(message.error());
  // Must come before the cast to KeyType, whose highest number accepted here is 3, ECDSA.
  if (message->type > 3) return failure("unsupported key type " + std::to_string(message->type));
  if (message->data.size() > 1024) return failure("public key too long");
  PublicKey result;
  result.type_ = static_cast<KeyType>(message->type);
  result.data_.assign(message->data.begin(), message->data.end());
  // Other key types are kept as bytes without a check of their form; verify answers false for
  // them.
  if (result.type_ == KeyType::Ed25519 && result.data_.size() != crypto_sign_PUBLICKEYBYTES) {
    return failure("Ed25519 public key of the wrong length");
  }
  return result;
}

Bytes PublicKey::to_protobuf() const { return write_key_message(type_, data_); }

bool PublicKey::verify(ByteView message, ByteView signature) const {
  if (type_ != KeyType::Ed25519 || data_.size() != crypto_sign_PUBLICKEYBYTES) return false;
  // libsodium takes the signature and the key as bare pointers, so wrong lengths have to be
  // stopped before the call.
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), data_.data()) == 0;
}

// sodium_memzero is used because the compiler may drop an ordinary clearing of memory that is
// about to go away.
Ed25519Keypair::~Ed25519Keypair() { sodium_memzero(secret_.data(), secret_.size()); }

Ed25519Keypair Ed25519Keypair::generate() {
  init_crypto();
  Ed25519Keypair pair;
  crypto_sign_keypair(pair.public_.data(), pair.secret_.data());
  return pair;
}

Expected<Ed25519Keypair> Ed25519Keypair::from_bytes(ByteView secret_and_public) {
  init_crypto();
  if (secret_and_public.size() != 64) return failure("Ed25519 key pair must be 64 bytes");
  Ed25519Keypair pair;
  // Reads only the first 32 bytes, the seed, and fills both halves of the pair from it.
  crypto_sign_seed_keypair(pair.public_.data(), pair.secret_.data(), secret_and_public.data());
  // Bytes 32 to 63 must equal the derived public key; otherwise the stored pair would claim an
  // identity that its seed does not produce.
  if (std::memcmp(pair.public_.data(), secret_and_public.data() + 32, 32) != 0) {
    return failure("Ed25519 key pair whose public half does not match its secret");
  }
  return pair;
}

Expected<Ed25519Keypair> Ed25519Keypair::from_protobuf(ByteView encoded) {
  auto message = read_key_message(encoded);
  if (!message) return failure(message.error());
  if (message->type != static_cast<uint64_t>(KeyType::Ed25519)) {
    return failure("unsupported key type: " + key_type_name(message->type));
  }
  return from_bytes(message->data);
}

// libsodium's secret key is the seed followed by the public key, exactly the 64 bytes from_bytes
// expects, so the result can be read back.
Bytes Ed25519Keypair::to_protobuf() const { return write_key_message(KeyType::Ed25519, secret_); }

PublicKey Ed25519Keypair::public_key() const { return PublicKey::ed25519(public_); }

std::array<uint8_t, 64> Ed25519Keypair::sign(ByteView message) const {
  std::array<uint8_t, 64> signature{};
  // The null argument skips the length output, as an Ed25519 signature is always 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return signature;
}

}  // namespace p2p
