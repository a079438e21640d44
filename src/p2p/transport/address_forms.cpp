/*
 * Tests the shape of multiaddresses and converts between them and Boost.Asio TCP endpoints. Both
 * directions work on the leading host component and the port after it, and addresses built from an
 * endpoint pass through unmapped() first, so an IPv4 peer gets the same form whichever socket
 * family reported it.
 */
#include "p2p/transport/address_forms.h"

namespace p2p {

using namespace protocol_code;

bool starts_with_dns(const Multiaddr& address) {
  if (address.empty()) return false;
  const uint32_t code = address.components().front().code;
  return code == kDns || code == kDns4 || code == kDns6;
}

bool is_tcp_address(const Multiaddr& address, std::initializer_list<uint32_t> suffix, bool allow_dns) {
  const auto& parts = address.components();
  size_t count = parts.size();
  if (count > 0 && parts.back().code == kP2p) --count;
  // Requiring the exact count first keeps every index below in range, an empty address included.
  // With a one-code suffix, host, tcp, suffix and a trailing /p2p make four parts, counted as
  // three, which equals 2 + 1.
  if (count != 2 + suffix.size()) return false;
  const uint32_t host = parts[0].code;
  const bool ip = host == kIp4 || host == kIp6;
  if (!ip && !(allow_dns && starts_with_dns(address))) return false;
  if (parts[1].code != kTcp) return false;
  size_t index = 2;
  for (const uint32_t code : suffix) {
    if (parts[index++].code != code) return false;
  }
  return true;
}

// Looks at the first two components and ignores whatever follows. A DNS host yields nullopt, since
// it has no IP until it is resolved.
std::optional<boost::asio::ip::tcp::endpoint> tcp_endpoint(const Multiaddr& address) {
  const auto& parts = address.components();
  if (parts.size() < 2) return std::nullopt;
  const auto port = port_of(parts[1]);
  if (!port || parts[1].code != kTcp) return std::nullopt;
  // The size test guards the copy into a fixed four-byte array.
  if (parts[0].code == kIp4 && parts[0].value.size() == 4) {
    boost::asio::ip::address_v4::bytes_type bytes;
    std::copy(parts[0].value.begin(), parts[0].value.end(), bytes.begin());
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4(bytes), *port);
  }
  if (parts[0].code == kIp6 && parts[0].value.size() == 16) {
    boost::asio::ip::address_v6::bytes_type bytes;
    std::copy(parts[0].value.begin(), parts[0].value.end(), bytes.begin());
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v6(bytes), *port);
  }
  return std::nullopt;
}

boost::asio::ip::address unmapped(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  return ip;
}

Component ip_component(const boost::asio::ip::address& given) {
  // A dual-stack socket reports IPv4 peers as mapped IPv6 addresses; without this step they would
  // come out as /ip6.
  const auto ip = unmapped(given);
  if (ip.is_v4()) {
    const auto bytes = ip.to_v4().to_bytes();
    return ip4_component({bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  const auto bytes = ip.to_v6().to_bytes();
  std::array<uint8_t, 16> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return ip6_component(raw);
}

Multiaddr tcp_multiaddr(const boost::asio::ip::tcp::endpoint& endpoint) {
  Multiaddr address;
  address.push(ip_component(endpoint.address()));
  address.push(port_component(kTcp, endpoint.port()));
  return address;
}

}  // namespace p2p
