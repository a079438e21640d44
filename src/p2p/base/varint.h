#pragma once
// Unsigned varints as libp2p and multiformats use them: little-endian base-128, at most 9 bytes
// (63 bits), and only the shortest encoding of a value is accepted.
#include <cstddef>
#include <cstdint>

#include "p2p/base/bytes.h"

namespace p2p::varint {

inline constexpr size_t kMaxBytes = 9;

enum class Status { Ok, NeedMore, Invalid };

struct Decoded {
  Status status = Status::Invalid;
  uint64_t value = 0;
  size_t length = 0;  // bytes taken when Ok
};

// Decodes the varint at the front of `input`. NeedMore when `input` ends inside a varint that could
// still be valid; Invalid for an over-long or non-minimal encoding.
Decoded decode(ByteView input);

void encode(uint64_t value, Bytes& out);
size_t encoded_length(uint64_t value);

}  // namespace p2p::varint
