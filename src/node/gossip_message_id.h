#pragma once
// The node's gossip message id: the message's data alone (not its source or sequence number), so the
// same data is one message whoever publishes it. The data's length as 8 little-endian bytes, then the
// data, hashed with SipHash-1-3 under two zero keys; the id is that 64-bit value in decimal digits.
#include <cstdint>
#include <string>

#include "p2p/base/bytes.h"

namespace quorvane::node {

uint64_t siphash13(p2p::ByteView input, uint64_t key0, uint64_t key1);
std::string gossip_message_id(p2p::ByteView data);

}  // namespace quorvane::node
