/*
 * Issues and checks the tokens that prove a client's address, keeping no record of the clients
 * asked. retry() seals the address, a new connection id and the client's first id into a token,
 * and check() recovers that first id when the token returns from the same address in time. Both
 * depend on the same secret and clock, so a token must be checked by the instance that made it.
 */
#include "p2p/transport/quic/quic_retry.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <stdexcept>

namespace p2p::quic {
namespace {

// Long enough for a client to answer a Retry on a slow path, short enough that a token seen on the
// wire soon stops being worth anything.
constexpr ngtcp2_duration kTokenLifetime = 10 * NGTCP2_SECONDS;

ngtcp2_tstamp token_time(Clock::time_point now) {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

void fill_random(uint8_t* into, size_t length) {
  // Throwing stops a secret or connection id from being used with unfilled bytes.
  if (gnutls_rnd(GNUTLS_RND_RANDOM, into, length) != 0) throw std::runtime_error("random bytes unavailable");
}

}  // namespace

RetryTokens::RetryTokens() { fill_random(secret_.data(), secret_.size()); }

RetryTokens::Checked RetryTokens::check(ByteView datagram, const UdpEndpoint& remote, Clock::time_point now) const {
  Checked checked;
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0 || header.type != NGTCP2_PKT_INITIAL) {
    checked.token = Token::Invalid;
    return checked;
  }
  // The default result, Absent, leaves the decision to the endpoint, whereas Invalid makes it drop
  // the packet.
  if (header.token.len == 0) return checked;
  // We hand out no tokens but Retry ones (no NEW_TOKEN frames), so anything else is not ours.
  ngtcp2_cid original{};
  // The length test above makes reading the first byte valid. The destination id is verified too:
  // it must be the one retry() chose.
  if (header.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY ||
      ngtcp2_crypto_verify_retry_token(&original, header.token.base, header.token.len, secret_.data(), secret_.size(),
                                       header.version, remote.data(), static_cast<ngtcp2_socklen>(remote.size()),
                                       &header.dcid, kTokenLifetime, token_time(now)) != 0) {
    checked.token = Token::Invalid;
    return checked;
  }
  checked.token = Token::Valid;
  // Ids are binary and may hold zero bytes, hence the explicit length.
  checked.proof.original_id.assign(reinterpret_cast<const char*>(original.data), original.datalen);
  return checked;
}

Bytes RetryTokens::retry(ByteView datagram, const UdpEndpoint& remote, Clock::time_point now) const {
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0 || header.type != NGTCP2_PKT_INITIAL) return {};
  ngtcp2_cid retry_id{};
  retry_id.datalen = kConnectionIdLength;
  fill_random(retry_id.data, retry_id.datalen);
  std::array<uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
  const ngtcp2_ssize token_length = ngtcp2_crypto_generate_retry_token(
      token.data(), secret_.data(), secret_.size(), header.version, remote.data(),
      static_cast<ngtcp2_socklen>(remote.size()), &retry_id, &header.dcid, token_time(now));
  if (token_length < 0) return {};
  Bytes packet(kMaxDatagram);
  // The client's source id becomes the destination, and retry_id the source it must address next.
  const ngtcp2_ssize written =
      ngtcp2_crypto_write_retry(packet.data(), packet.size(), header.version, &header.scid, &retry_id, &header.dcid,
                                token.data(), static_cast<size_t>(token_length));
  if (written <= 0) return {};
  packet.resize(static_cast<size_t>(written));
  return packet;
}

}  // namespace p2p::quic
