#pragma once
// A listener on a wildcard host (0.0.0.0 or ::) is reachable at every address of that family on the
// machine; these are the addresses it reports.
#include <vector>

#include "p2p/multiaddr/multiaddr.h"

namespace p2p {

// One address per interface address of the wildcard's family (loopback included); other addresses
// come back alone.
std::vector<Multiaddr> expand_wildcard(const Multiaddr& address);

}  // namespace p2p
