#pragma once
// multistream-select over a ByteStream: the dialer proposes in order, the listener accepts what it
// supports. Bytes read past the agreement are given back to the stream. Failure throws StreamError.
#include <string>
#include <vector>

#include "p2p/io/byte_stream.h"
#include "p2p/multistream/negotiation.h"

namespace p2p::multistream {

Task<std::string> select_outbound(ByteStream& stream, std::vector<std::string> proposals);

// The lazy form for a dialer with one protocol: `lazy_proposal` is sent ahead of the protocol's own
// first bytes, without waiting for the listener, and `confirm_lazy_outbound` reads the listener's
// agreement before the first bytes of its answer. A refusal throws StreamError. Saves a round trip
// per stream.
Bytes lazy_proposal(const std::string& protocol);
Task<void> confirm_lazy_outbound(ByteStream& stream, const std::string& protocol);
Task<std::string> select_inbound(ByteStream& stream, Negotiation::Supported supported);

}  // namespace p2p::multistream
