#pragma once
// multistream-select over a ByteStream: the dialer proposes in order, the listener accepts what it
// supports. Bytes read past the agreement are given back to the stream. Failure throws StreamError.
#include <string>
#include <vector>

#include "p2p/io/byte_stream.h"
#include "p2p/multistream/negotiation.h"

namespace p2p::multistream {

Task<std::string> select_outbound(ByteStream& stream, std::vector<std::string> proposals);
Task<std::string> select_inbound(ByteStream& stream, Negotiation::Supported supported);

}  // namespace p2p::multistream
