#pragma once
// Address shapes shared by the IP transports.
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

// /ip4|ip6/<host>/tcp/<port> followed by exactly `suffix` (protocol codes) and an optional /p2p/.
// DNS hosts count when `allow_dns` is set.
bool is_tcp_address(const Multiaddr& address, std::initializer_list<uint32_t> suffix, bool allow_dns);
std::optional<boost::asio::ip::tcp::endpoint> tcp_endpoint(const Multiaddr& address);
Multiaddr tcp_multiaddr(const boost::asio::ip::tcp::endpoint& endpoint);
// An IPv4-mapped IPv6 address as the IPv4 address it carries; any other address as it is.
boost::asio::ip::address unmapped(const boost::asio::ip::address& ip);
// /ip4 for IPv4 and IPv4-mapped addresses, /ip6 otherwise.
Component ip_component(const boost::asio::ip::address& ip);
// A DNS host name (dns, dns4, dns6) at the front of the address, when there is one.
bool starts_with_dns(const Multiaddr& address);

}  // namespace p2p
