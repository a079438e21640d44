/*
 * Converts unsigned integers to and from varints, seven bits a byte with the lowest first, where a
 * set top bit says that another byte follows.
 */
#include "p2p/base/varint.h"

namespace p2p::varint {

Decoded decode(ByteView input) {
  uint64_t value = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    if (i == kMaxBytes) return {Status::Invalid, 0, 0};
    const uint8_t byte = input[i];
    // For ac 02, the first byte gives 44 and the second 2 << 7 = 256, together 300.
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      // A final zero byte after others is a padded, non-minimal encoding.
      if (byte == 0 && i > 0) return {Status::Invalid, 0, 0};
      return {Status::Ok, value, i + 1};
    }
  }
  // Nine bytes that all ask for another can no longer become valid, so more input would not help.
  if (input.size() >= kMaxBytes) return {Status::Invalid, 0, 0};
  return {Status::NeedMore, 0, 0};
}

void encode(uint64_t value, Bytes& out) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits: seven of the value and the continuation flag.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

size_t encoded_length(uint64_t value) {
  size_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

}  // namespace p2p::varint
