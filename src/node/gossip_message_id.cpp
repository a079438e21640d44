/*
 * Turns a message's data into its gossip id: the length prefix and the data are joined in one
 * buffer, run through a keyed 64-bit hash and printed in decimal. Nodes must agree on each step,
 * since a change in byte order or rounds gives the same data a different id.
 */
#include "node/gossip_message_id.h"

#include <bit>

namespace quorvane::node {

namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Reads up to 8 bytes, lowest first, whatever the machine's byte order; a count of 0 gives 0.
uint64_t load_le(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

uint64_t siphash13(p2p::ByteView input, uint64_t key0, uint64_t key1) {
  SipState s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
             key1 ^ 0x7465646279746573ULL};
  const size_t whole = input.size() / 8 * 8;
  for (size_t offset = 0; offset < whole; offset += 8) {
    const uint64_t m = load_le(input.data() + offset, 8);
    s.v3 ^= m;
    s.round();  // one compression round
    s.v0 ^= m;
  }
  // The top byte holds the input length modulo 256 and the 0 to 7 leftover bytes fill the rest, so
  // they cannot overlap. Data of 3 bytes makes an 11-byte input: one whole word, then 0x0b on top
  // of the three data bytes.
  const uint64_t last = (static_cast<uint64_t>(input.size() & 0xff) << 56) | load_le(input.data() + whole, input.size() - whole);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string gossip_message_id(p2p::ByteView data) {
  p2p::Bytes input(8);
  const uint64_t length = data.size();
  for (size_t i = 0; i < 8; ++i) input[i] = static_cast<uint8_t>(length >> (8 * i));
  p2p::append(input, data);
  return std::to_string(siphash13(input, 0, 0));
}

}  // namespace quorvane::node
