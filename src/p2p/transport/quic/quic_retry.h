#pragma once
// Address validation for an accepting QUIC endpoint (a Retry with a token, as QUIC v1 has it). A client
// asked to prove its address gets a Retry packet whose token seals its address and first connection
// id with our secret; its next Initial brings the token back from that address, or it gets nowhere.
// Forged source addresses never see the token, so they cannot open connections past the few places
// the endpoint gives unproven clients. Like quic_session.cpp, this wraps ngtcp2 (its crypto helpers).
#include <array>
#include <cstdint>
#include <string>

#include "p2p/transport/quic/quic_session.h"

namespace p2p::quic {

class RetryTokens {
 public:
  RetryTokens();  // a fresh random secret: tokens are good only at this endpoint, for a short while

  enum class Token { Absent, Valid, Invalid };
  struct Checked {
    Token token = Token::Absent;
    AddressProof proof;  // when Valid
  };
  // The token of `datagram` (a connection's Initial from `remote`).
  Checked check(ByteView datagram, const UdpEndpoint& remote, Clock::time_point now) const;
  // The Retry answer to `datagram`; empty when none can be made.
  Bytes retry(ByteView datagram, const UdpEndpoint& remote, Clock::time_point now) const;

 private:
  std::array<uint8_t, 32> secret_{};
};

}  // namespace p2p::quic
