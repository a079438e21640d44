/*
 * Takes a raw byte stream through protocol selection, the Noise handshake and muxer agreement, and
 * hands back a Yamux connection bound to the peer's proven key. The stages run strictly in order,
 * each on the stream the one before left, and the dialer and listener play opposite roles in each.
 * A stage that fails ends the upgrade by exception.
 */
#include "p2p/swarm/upgrader.h"

#include <algorithm>

#include "p2p/multistream/select.h"
#include "p2p/noise/secure_stream.h"
#include "p2p/yamux/connection.h"

namespace p2p {

Upgrader::Upgrader(Executor executor, const Ed25519Keypair& identity, yamux::Config yamux_config)
    : executor_(std::move(executor)),
      credentials_(std::make_shared<noise::Credentials>(identity)),
      yamux_config_(yamux_config) {}

Task<AuthenticatedConnection> Upgrader::upgrade(std::unique_ptr<ByteStream> raw, Side side,
                                                std::optional<PeerId> expected_peer) const {
  // (named vectors: g++ 12 mis-compiles brace lists inside co_await expressions)
  const std::string yamux_id(yamux::kProtocolId);
  const std::string noise_id(noise::kProtocolId);
  std::vector<std::string> noise_only{noise_id};
  std::vector<std::string> yamux_only{yamux_id};
  if (side == Side::Dialer) {
    co_await multistream::select_outbound(*raw, std::move(noise_only));
  } else {
    co_await multistream::select_inbound(*raw, [&](std::string_view protocol) { return protocol == noise_id; });
  }
  // The raw stream is given away here, so later steps use `secured.stream`. `yamux_only` is passed
  // without a move because the fallback below may still need it.
  noise::Secured secured = co_await noise::handshake(
      std::move(raw), side == Side::Dialer ? noise::Handshake::Role::Initiator : noise::Handshake::Role::Responder,
      credentials_, yamux_only, std::move(expected_peer));

  const auto& offered = secured.remote.stream_muxers;
  if (offered.empty()) {
    // The peer did not take part in the early choice: agree on the muxer the usual way.
    if (side == Side::Dialer) {
      co_await multistream::select_outbound(*secured.stream, std::move(yamux_only));
    } else {
      co_await multistream::select_inbound(*secured.stream, [&](std::string_view protocol) { return protocol == yamux_id; });
    }
  } else if (std::find(offered.begin(), offered.end(), yamux_id) == offered.end()) {
    // A peer that listed muxers without Yamux is refused here; only an empty list leads to a
    // second negotiation.
    throw StreamError("no stream multiplexer in common with the peer");
  }

  // Yamux clients open odd stream ids and servers even ones, so both ends must derive opposite
  // roles or their ids would collide.
  auto connection = std::make_shared<yamux::YamuxConnection>(
      executor_, std::move(secured.stream),
      side == Side::Dialer ? yamux::Session::Role::Client : yamux::Session::Role::Server, yamux_config_);
  co_return AuthenticatedConnection{secured.remote.peer, secured.remote.key, std::move(connection), {}, {}};
}

}  // namespace p2p
