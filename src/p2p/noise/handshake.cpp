/*
 * Performs the Noise XX handshake that authenticates two libp2p peers, and cuts the byte stream
 * into length-prefixed messages. Both sides alternate write_message() and read_message() over
 * three messages, while hash_ collects the transcript and chaining_key_ the key exchange results.
 * Each side must mix the same data in the same order, or the next encrypted part fails to
 * authenticate. The payloads prove that an identity key signed the static key in use. After the
 * third message split() derives one cipher per direction, to be taken with take_sender() and
 * take_receiver().
 */
#include "p2p/noise/handshake.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "p2p/base/protobuf.h"

namespace p2p::noise {
namespace {

constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
// Put before the static key when signing and when verifying, so that a signature made for another
// purpose does not pass as one over a static key.
constexpr std::string_view kStaticKeyPrefix = "noise-libp2p-static-key:";
constexpr size_t kKeySize = 32;
constexpr size_t kMaxMuxers = 16;

using Key = std::array<uint8_t, 32>;

// Authenticates data1 and data2 as if joined, which spares hkdf a temporary buffer for its second
// output.
Key hmac(const Key& key, ByteView data1, ByteView data2 = {}) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data1.data(), data1.size());
  if (!data2.empty()) crypto_auth_hmacsha256_update(&state, data2.data(), data2.size());
  Key out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  return out;
}

// HKDF with two outputs, as Noise defines it.
std::pair<Key, Key> hkdf(const Key& chaining_key, ByteView input_key_material) {
  const Key temp = hmac(chaining_key, input_key_material);
  const uint8_t one = 1;
  const Key first = hmac(temp, ByteView(&one, 1));
  const uint8_t two = 2;
  // The second output covers the first one followed by the byte 2, so the order of the two calls
  // is fixed.
  const Key second = hmac(temp, first, ByteView(&two, 1));
  return {first, second};
}

// Static keys whose signature by an identity key was already checked. A peer keeps its static key
// for as long as it runs, so its reconnections skip the signature check, the costliest step of a
// handshake after the key exchanges. Only exact (identity key, static key, signature) triples that
// passed are kept: the answer is the one the check would give again.
class VerifiedStaticKeys {
 public:
  // The caller must have checked the sizes, since make() reads exactly 32, 32 and 64 bytes.
  bool contains(ByteView identity_key, ByteView static_key, ByteView signature) {
    const Entry entry = make(identity_key, static_key, signature);
    std::lock_guard lock(mutex_);
    // Looks at filled slots only; the zeroed ones behind size_ were never verified.
    for (size_t i = 0; i < size_; ++i) {
      if (entries_[i] == entry) return true;
    }
    return false;
  }
  void add(ByteView identity_key, ByteView static_key, ByteView signature) {
    const Entry entry = make(identity_key, static_key, signature);
    std::lock_guard lock(mutex_);
    // A ring: once all 64 slots are filled, the next entry replaces the oldest. Two handshakes
    // that miss at the same time may store the same triple twice, which costs a slot but changes
    // no answer.
    entries_[next_] = entry;
    next_ = (next_ + 1) % entries_.size();
    size_ = std::min(size_ + 1, entries_.size());
  }

 private:
  using Entry = std::array<uint8_t, 32 + 32 + 64>;
  static Entry make(ByteView identity_key, ByteView static_key, ByteView signature) {
    Entry entry{};
    std::memcpy(entry.data(), identity_key.data(), 32);
    std::memcpy(entry.data() + 32, static_key.data(), 32);
    std::memcpy(entry.data() + 64, signature.data(), 64);
    return entry;
  }
  std::mutex mutex_;
  std::array<Entry, 64> entries_{};
  size_t size_ = 0;
  size_t next_ = 0;
};

// One cache for all handshakes of the process, hence the mutex inside.
VerifiedStaticKeys& verified_static_keys() {
  static VerifiedStaticKeys keys;
  return keys;
}

}  // namespace

// sodium_memzero is used because a plain memset before the end of an object's life may be
// optimized away.
CipherState::~CipherState() { sodium_memzero(key_.data(), key_.size()); }

Expected<void> next_nonce(uint64_t& counter, std::array<uint8_t, 12>& nonce) {
  // Noise reserves the highest counter value. Stopping here also keeps the counter from wrapping
  // and repeating a nonce under the same key.
  if (counter == UINT64_MAX) return failure("Noise nonce exhausted");
  nonce.fill(0);
  // Four zero bytes, then the counter in little-endian order: 258 (0x0102) gives nonce[4] = 2 and
  // nonce[5] = 1.
  for (size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  ++counter;
  return {};
}

// Appends to `out`, leaving what is there untouched. `plaintext` must not point into `out`,
// because the resize may move its storage. Without a key the text is passed through as it is,
// which the first handshake message relies on.
Expected<void> CipherState::encrypt(ByteView ad, ByteView plaintext, Bytes& out) {
  if (!has_key_) {
    append(out, plaintext);
    return {};
  }
  std::array<uint8_t, 12> nonce{};
  // Taken before `out` grows, so an exhausted counter leaves the output unchanged.
  if (auto ok = next_nonce(nonce_, nonce); !ok) return ok;
  const size_t start = out.size();
  out.resize(start + plaintext.size() + kTagSize);
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(out.data() + start, out.data() + start + plaintext.size(), nullptr,
                                                     plaintext.data(), plaintext.size(), ad.data(), ad.size(), nullptr,
                                                     nonce.data(), key_.data());
  return {};
}

// Leaves the plaintext in the first size - kTagSize bytes with the tag still behind it; the caller
// cuts that off. Without a key there is no tag and the whole message is the plaintext. The nonce
// is implied by the counter and not sent, so messages must be decrypted in the order they were
// encrypted.
Expected<void> CipherState::decrypt_in_place(ByteView ad, std::span<uint8_t> message) {
  if (!has_key_) return {};
  if (message.size() < kTagSize) return failure("Noise message shorter than its tag");
  std::array<uint8_t, 12> nonce{};
  if (auto ok = next_nonce(nonce_, nonce); !ok) return ok;
  const size_t length = message.size() - kTagSize;
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(message.data(), nullptr, message.data(), length,
                                                         message.data() + length, ad.data(), ad.size(), nonce.data(),
                                                         key_.data()) != 0) {
    return failure("Noise message failed authentication");
  }
  return {};
}

Expected<Bytes> CipherState::decrypt(ByteView ad, ByteView message) {
  Bytes copy(message.begin(), message.end());
  if (auto ok = decrypt_in_place(ad, copy); !ok) return failure(ok.error());
  // Must follow the same has_key_ condition as the decryption, or bytes of an unencrypted message
  // would be lost.
  if (has_key_) copy.resize(copy.size() - kTagSize);
  return copy;
}

// Makes one static key and signs it once; handshakes that share these credentials reuse both, so
// signing is not repeated per connection. init_crypto() comes first because key generation depends
// on the library being set up.
Credentials::Credentials(const Ed25519Keypair& identity) : identity_(identity) {
  init_crypto();
  crypto_box_keypair(static_public_.data(), static_secret_.data());
  Bytes signed_data = to_bytes(kStaticKeyPrefix);
  append(signed_data, static_public_);
  signature_ = identity_.sign(signed_data);
  identity_public_protobuf_ = identity_.public_key().to_protobuf();
}

Credentials::~Credentials() { sodium_memzero(static_secret_.data(), static_secret_.size()); }

Handshake::Handshake(Role role, std::shared_ptr<const Credentials> credentials, std::vector<std::string> muxers,
                     std::optional<PeerId> expected_peer)
    : role_(role), credentials_(std::move(credentials)), muxers_(std::move(muxers)), expected_peer_(std::move(expected_peer)) {
  // Noise uses a protocol name of exactly 32 bytes as the initial hash itself; a longer one would
  // have to be hashed first, a shorter one padded with zeros.
  static_assert(kProtocolName.size() == 32);
  std::memcpy(hash_.data(), kProtocolName.data(), 32);
  chaining_key_ = hash_;
  // Even with no data this hashes hash_ again and changes it, so it cannot be dropped without
  // breaking agreement with the peer.
  mix_hash({});  // empty prologue
}

Handshake::~Handshake() { sodium_memzero(ephemeral_secret_.data(), ephemeral_secret_.size()); }

bool Handshake::wants_to_write() const {
  // Needed before the parity test: after the third message step_ is 3, which would otherwise look
  // like the responder's turn.
  if (failed_ || complete()) return false;
  // Initiator writes messages 1 and 3, the responder message 2.
  return (role_ == Role::Initiator) == (step_ % 2 == 0);
}

// Replaces hash_ with SHA-256 of the old hash followed by the data, so it depends on all that was
// mixed in before.
void Handshake::mix_hash(ByteView data) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, hash_.data(), hash_.size());
  crypto_hash_sha256_update(&state, data.data(), data.size());
  crypto_hash_sha256_final(&state, hash_.data());
}

// Folds a key exchange result into the chaining key and replaces the handshake cipher. What is
// encrypted afterwards therefore depends on all exchanges so far.
void Handshake::mix_key(ByteView input_key_material) {
  auto [chaining_key, key] = hkdf(chaining_key_, input_key_material);
  chaining_key_ = chaining_key;
  cipher_ = CipherState(key);
  sodium_memzero(key.data(), key.size());
}

void Handshake::encrypt_and_hash(ByteView plaintext, Bytes& out) {
  const size_t start = out.size();
  (void)cipher_.encrypt(hash_, plaintext, out);  // a fresh handshake key cannot run out of nonces
  // Hashes just the part added here, as sent: `out` may already hold the ephemeral key, which was
  // mixed in separately. The old hash served as associated data above, so this must come second.
  mix_hash(ByteView(out).subspan(start));
}

Expected<Bytes> Handshake::decrypt_and_hash(ByteView ciphertext) {
  auto plaintext = cipher_.decrypt(hash_, ciphertext);
  if (!plaintext) return plaintext;
  // Mixes the ciphertext, not the plaintext, to match encrypt_and_hash, and only after the old
  // hash has been used to authenticate it.
  mix_hash(ciphertext);
  return plaintext;
}

Expected<std::array<uint8_t, 32>> Handshake::dh(const Key& secret, const Key& peer) {
  Key shared{};
  // With a low-order public key the result is all zeros whatever our secret is, so it would add
  // nothing secret to the keys; libsodium reports that case as an error.
  if (crypto_scalarmult(shared.data(), secret.data(), peer.data()) != 0) {
    return failure("Noise key exchange with a low-order public key");
  }
  return shared;
}

Bytes Handshake::payload() const {
  protobuf::Writer writer;
  writer.bytes_field(1, credentials_->identity_public_protobuf());
  writer.bytes_field(2, credentials_->static_signature());
  if (!muxers_.empty()) {
    protobuf::Writer extensions;
    for (const auto& muxer : muxers_) extensions.string_field(2, muxer);
    writer.bytes_field(4, extensions.bytes());
  }
  return writer.take();
}

// Needs remote_static_ to be set already, since the signature is checked against it. If the key or
// signature field is repeated the last one counts, while muxers add up over repeated extension
// fields. Other fields are skipped.
Expected<void> Handshake::check_payload(ByteView payload) {
  protobuf::Reader reader(payload);
  protobuf::Field field;
  ByteView identity_key;
  ByteView signature;
  std::vector<std::string> muxers;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure("malformed Noise handshake payload: " + more.error());
    if (!*more) break;
    if (field.number == 1 && field.type == protobuf::WireType::LengthDelimited) identity_key = field.bytes;
    if (field.number == 2 && field.type == protobuf::WireType::LengthDelimited) signature = field.bytes;
    if (field.number == 4 && field.type == protobuf::WireType::LengthDelimited) {
      protobuf::Reader extension_reader(field.bytes);
      protobuf::Field extension;
      while (true) {
        auto next = extension_reader.next(extension);
        if (!next) return failure("malformed Noise extensions: " + next.error());
        if (!*next) break;
        if (extension.number == 2 && extension.type == protobuf::WireType::LengthDelimited) {
          // Tested before adding, so 16 muxers pass and the 17th fails the handshake.
          if (muxers.size() == kMaxMuxers) return failure("too many stream muxers in Noise extensions");
          muxers.emplace_back(as_text(extension.bytes));
        }
      }
    }
  }
  auto key = PublicKey::from_protobuf(identity_key);
  if (!key) return failure("Noise handshake without a usable identity key: " + key.error());
  if (key->type() != KeyType::Ed25519) {
    return failure("Noise handshake with an unsupported identity key type: " + key_type_name(static_cast<uint64_t>(key->type())));
  }
  // The size tests come first and stop the lookup, which copies fixed lengths out of these views.
  const bool known = key->data().size() == 32 && signature.size() == 64 &&
                     verified_static_keys().contains(key->data(), remote_static_, signature);
  if (!known) {
    Bytes signed_data = to_bytes(kStaticKeyPrefix);
    append(signed_data, remote_static_);
    if (!key->verify(signed_data, signature)) return failure("Noise handshake with an invalid static key signature");
    if (key->data().size() == 32 && signature.size() == 64) verified_static_keys().add(key->data(), remote_static_, signature);
  }
  PeerId peer = PeerId::from_public_key(*key);
  // Also done for triples found in the cache: a known signature says who the peer is, not that it
  // is the one we meant to reach.
  if (expected_peer_ && *expected_peer_ != peer) {
    return failure("peer id mismatch: expected " + expected_peer_->to_base58() + ", the peer is " + peer.to_base58());
  }
  // The key is moved from here, so the peer id had to be derived before.
  remote_ = RemoteIdentity{std::move(*key), std::move(peer), std::move(muxers)};
  return {};
}

Expected<Bytes> Handshake::write_message() {
  if (!wants_to_write()) return failure("Noise handshake: not our turn to write");
  Bytes out;
  if (step_ == 0) {
    // -> e
    crypto_box_keypair(ephemeral_public_.data(), ephemeral_secret_.data());
    append(out, ephemeral_public_);
    mix_hash(ephemeral_public_);
    // No key exists yet, so the empty payload adds no bytes and the message is the 32-byte
    // ephemeral key alone. The call still mixes the empty payload into the hash, as the reader
    // does.
    encrypt_and_hash({}, out);
  } else if (step_ == 1) {
    // <- e, ee, s, es
    crypto_box_keypair(ephemeral_public_.data(), ephemeral_secret_.data());
    append(out, ephemeral_public_);
    mix_hash(ephemeral_public_);
    auto ee = dh(ephemeral_secret_, remote_ephemeral_);
    if (!ee) return failure(ee.error());
    mix_key(*ee);
    // The static key is already hidden under the ee key; the payload below is under a key that
    // also includes es.
    encrypt_and_hash(credentials_->static_public(), out);
    // "es" pairs the initiator's ephemeral key with the responder's static key. The initiator gets
    // the same secret from its ephemeral secret and remote_static_.
    auto es = dh(credentials_->static_secret(), remote_ephemeral_);
    if (!es) return failure(es.error());
    mix_key(*es);
    encrypt_and_hash(payload(), out);
  } else {
    // -> s, se
    encrypt_and_hash(credentials_->static_public(), out);
    auto se = dh(credentials_->static_secret(), remote_ephemeral_);
    if (!se) return failure(se.error());
    mix_key(*se);
    encrypt_and_hash(payload(), out);
    split();
  }
  ++step_;
  return out;
}

Expected<void> Handshake::read_message(ByteView message) {
  // A call out of turn is refused without setting failed_, so it does not end a handshake that is
  // still running. Failures past this point do, and no further message is then read or written.
  if (failed_ || complete() || wants_to_write()) return failure("Noise handshake: not our turn to read");
  auto fail = [this](std::string why) -> Expected<void> {
    failed_ = true;
    return failure(std::move(why));
  };
  if (message.size() > kMaxMessage) return fail("Noise handshake message too long");
  if (step_ == 0) {
    // -> e (responder reads)
    if (message.size() < kKeySize) return fail("Noise handshake message 1 too short");
    std::memcpy(remote_ephemeral_.data(), message.data(), kKeySize);
    mix_hash(remote_ephemeral_);
    auto rest = decrypt_and_hash(message.subspan(kKeySize));  // plaintext: no key yet
    if (!rest) return fail(rest.error());
  } else if (step_ == 1) {
    // <- e, ee, s, es (initiator reads)
    if (message.size() < kKeySize + kKeySize + kTagSize + kTagSize) return fail("Noise handshake message 2 too short");
    std::memcpy(remote_ephemeral_.data(), message.data(), kKeySize);
    mix_hash(remote_ephemeral_);
    auto ee = dh(ephemeral_secret_, remote_ephemeral_);
    if (!ee) return fail(ee.error());
    mix_key(*ee);
    auto remote_static = decrypt_and_hash(message.subspan(kKeySize, kKeySize + kTagSize));
    if (!remote_static) return fail(remote_static.error());
    // Exactly 32 bytes: the slice was a key plus a tag, and the tag has been cut off.
    std::memcpy(remote_static_.data(), remote_static->data(), kKeySize);
    auto es = dh(ephemeral_secret_, remote_static_);
    if (!es) return fail(es.error());
    mix_key(*es);
    auto payload = decrypt_and_hash(message.subspan(kKeySize + kKeySize + kTagSize));
    if (!payload) return fail(payload.error());
    // Happens before the initiator writes message 3, so its own static key and identity are not
    // sent to a peer that fails the check or is not the expected one.
    if (auto checked = check_payload(*payload); !checked) return fail(checked.error());
  } else {
    // -> s, se (responder reads)
    if (message.size() < kKeySize + kTagSize + kTagSize) return fail("Noise handshake message 3 too short");
    auto remote_static = decrypt_and_hash(message.first(kKeySize + kTagSize));
    if (!remote_static) return fail(remote_static.error());
    std::memcpy(remote_static_.data(), remote_static->data(), kKeySize);
    auto se = dh(ephemeral_secret_, remote_static_);
    if (!se) return fail(se.error());
    mix_key(*se);
    auto payload = decrypt_and_hash(message.subspan(kKeySize + kTagSize));
    if (!payload) return fail(payload.error());
    if (auto checked = check_payload(*payload); !checked) return fail(checked.error());
    // Comes after the payload check, so the responder gets no transport keys for a peer whose
    // identity did not hold.
    split();
  }
  ++step_;
  return {};
}

// The first key is for initiator to responder, the second for the way back. The roles assign them
// crosswise, so one side's sender matches the other's receiver.
void Handshake::split() {
  auto [first, second] = hkdf(chaining_key_, {});
  if (role_ == Role::Initiator) {
    sender_ = CipherState(first);
    receiver_ = CipherState(second);
  } else {
    sender_ = CipherState(second);
    receiver_ = CipherState(first);
  }
  sodium_memzero(first.data(), first.size());
  sodium_memzero(second.data(), second.size());
}

// Moves the cipher out instead of copying it, because two copies would encrypt with the same
// nonces. Take each one once, after the handshake is complete; a default CipherState is left
// behind.
CipherState Handshake::take_sender() { return std::exchange(sender_, CipherState()); }
CipherState Handshake::take_receiver() { return std::exchange(receiver_, CipherState()); }

void FrameDecoder::feed(ByteView data) {
  std::span<uint8_t> room = prepare(data.size());
  if (!data.empty()) std::memcpy(room.data(), data.data(), data.size());
  commit(data.size());
}

// Returns `size` writable bytes behind the buffered data; commit() must follow with what was
// filled in. Moving or resizing the buffer invalidates spans that next() returned earlier, so
// finish with those first.
std::span<uint8_t> FrameDecoder::prepare(size_t size) {
  if (offset_ == end_) {
    offset_ = end_ = 0;
  } else if (offset_ > 0 && buffer_.size() - end_ < size) {
    std::memmove(buffer_.data(), buffer_.data() + offset_, end_ - offset_);
    end_ -= offset_;
    offset_ = 0;
  }
  // Room for two reads: a message cut by the end of one read is moved to the front only every
  // other read, not after each.
  if (buffer_.size() - end_ < size) buffer_.resize(std::max(end_ + size, 2 * size));
  return {buffer_.data() + end_, size};
}

// Returns the next complete message without its length prefix, or nullopt until all of it is
// there. The span points into the buffer and is writable, which allows decrypting in place. A zero
// length gives an empty span, not nullopt.
std::optional<std::span<uint8_t>> FrameDecoder::next() {
  if (end_ - offset_ < 2) return std::nullopt;
  // Big-endian length: the bytes 01 2c mean 300, so 302 bytes are consumed.
  const size_t length = (static_cast<size_t>(buffer_[offset_]) << 8) | buffer_[offset_ + 1];
  if (end_ - offset_ - 2 < length) return std::nullopt;
  std::span<uint8_t> message(buffer_.data() + offset_ + 2, length);
  offset_ += 2 + length;
  return message;
}

// The message may have at most 65535 bytes, the most that the two length bytes can express.
void append_frame(ByteView message, Bytes& out) {
  out.push_back(static_cast<uint8_t>(message.size() >> 8));
  out.push_back(static_cast<uint8_t>(message.size() & 0xff));
  append(out, message);
}

}  // namespace p2p::noise
