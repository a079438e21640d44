/*
 * Turns a wildcard listen address into the concrete addresses of the machine's interfaces, keeping
 * what follows the host. An IPv4 wildcard with a TCP port, on a machine with loopback and one
 * network address, gives two results with that same port. The result is never empty: when nothing
 * can be expanded, the given address comes back.
 */
#include "p2p/swarm/interface_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace p2p {

std::vector<Multiaddr> expand_wildcard(const Multiaddr& address) {
  if (address.empty()) return {address};
  const Component& host = address.components().front();
  const bool v4 = host.code == protocol_code::kIp4;
  const bool v6 = host.code == protocol_code::kIp6;
  // A wildcard is an IP host whose bytes are all zero; anything else is already concrete or not an
  // IP address.
  if (!(v4 || v6) || std::any_of(host.value.begin(), host.value.end(), [](uint8_t b) { return b != 0; })) {
    return {address};
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {address};
  std::vector<Multiaddr> expanded;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address.
    if (entry->ifa_addr == nullptr) continue;
    Component component;
    if (v4 && entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(static_cast<const void*>(entry->ifa_addr));
      std::array<uint8_t, 4> bytes{};
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      component = ip4_component(bytes);
    } else if (v6 && entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(static_cast<const void*>(entry->ifa_addr));
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;  // needs a zone to be dialled
      std::array<uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      component = ip6_component(bytes);
    } else {
      continue;
    }
    Multiaddr concrete;
    concrete.push(component);
    for (size_t i = 1; i < address.components().size(); ++i) concrete.push(address.components()[i]);
    // The same address may be listed more than once but is reported once.
    if (std::find(expanded.begin(), expanded.end(), concrete) == expanded.end()) expanded.push_back(std::move(concrete));
  }
  ::freeifaddrs(list);
  // No interface has a usable address of this family, so the wildcard itself is reported.
  if (expanded.empty()) expanded.push_back(address);
  return expanded;
}

}  // namespace p2p
