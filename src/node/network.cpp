#include "node/network.h"

#include <boost/asio/ip/address.hpp>

#include "common/endpoints.h"
#include "node/gossip_message_id.h"
#include "p2p/protocols/dcutr/dcutr.h"
#include "p2p/protocols/identify/identify.h"
#include "p2p/protocols/kad/kademlia.h"
#include "p2p/protocols/ping/ping.h"
#include "p2p/transport/dns/dns.h"
#include "p2p/transport/quic/quic_transport.h"
#include "p2p/transport/relay/relay_transport.h"
#include "p2p/transport/tcp/tcp_transport.h"
#include "p2p/transport/websocket/websocket_transport.h"

namespace quorvane::node {

std::vector<std::string> listen_addresses() {
  return {"/ip4/0.0.0.0/udp/0/quic-v1", "/ip4/0.0.0.0/tcp/0", "/ip4/0.0.0.0/tcp/0/ws"};
}

std::shared_ptr<p2p::gossipsub::GossipsubBehaviour> build_gossipsub(const p2p::Ed25519Keypair& identity) {
  p2p::gossipsub::Config config;
  config.signature_policy = p2p::gossipsub::SignaturePolicy::StrictSign;
  config.heartbeat_interval = std::chrono::seconds(10);
  config.message_id = [](const p2p::gossipsub::Message& message) {
    return gossip_message_id(message.data ? p2p::ByteView(*message.data) : p2p::ByteView{});
  };
  return std::make_shared<p2p::gossipsub::GossipsubBehaviour>(std::move(config), identity);
}

namespace {

p2p::dcutr::Config hole_punch_config() {
  // Hole punches dial public addresses only, unless the central node is set to a loopback address:
  // then the whole network is on this machine (a test setup) and peers offer loopback addresses.
  p2p::dcutr::Config config;
  boost::system::error_code error;
  const auto central = boost::asio::ip::make_address(endpoints::value(endpoints::kCentralNodeIpv4), error);
  config.dial_non_public = !error && central.is_loopback();
  return config;
}

}  // namespace

p2p::Expected<std::shared_ptr<p2p::Swarm>> build_swarm(const p2p::Executor& executor, const p2p::Ed25519Keypair& identity,
                                                       std::shared_ptr<p2p::gossipsub::GossipsubBehaviour> gossipsub) {
  p2p::SwarmConfig config;
  config.idle_timeout = std::chrono::seconds(30);
  config.connection_timeout = std::chrono::seconds(10);
  auto swarm = p2p::Swarm::create(executor, identity, config);

  // Transports, tried in this order for every address: relayed circuits (with the relay client),
  // WebSocket, then DNS over TCP, then DNS over QUIC.
  auto quic = p2p::QuicTransport::create(executor, identity);
  if (!quic) return p2p::failure(quic.error());
  auto [relay_transport, relay_client] = p2p::relay::make_relay_client();
  swarm->add_transport(std::move(relay_transport));
  swarm->add_transport(std::make_unique<p2p::WebSocketTransport>(swarm->upgrader()));
  swarm->add_transport(
      std::make_unique<p2p::DnsTransport>(executor, std::make_unique<p2p::TcpTransport>(swarm->upgrader())));
  swarm->add_transport(std::make_unique<p2p::DnsTransport>(executor, std::move(*quic)));

  // Behaviours in their delegation order: ping, gossipsub, Kademlia, relay client, DCUtR, identify.
  swarm->add_behaviour(std::make_shared<p2p::ping::PingBehaviour>());
  swarm->add_behaviour(std::move(gossipsub));
  swarm->add_behaviour(std::make_shared<p2p::kad::KademliaBehaviour>());  // no mode set
  swarm->add_behaviour(relay_client);
  swarm->add_behaviour(std::make_shared<p2p::dcutr::DcutrBehaviour>(hole_punch_config()));
  p2p::identify::Config identify;
  identify.protocol_version = kIdentifyProtocolVersion;
  swarm->add_behaviour(std::make_shared<p2p::identify::IdentifyBehaviour>(identify));
  return swarm;
}

}  // namespace quorvane::node
