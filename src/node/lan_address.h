#pragma once
#include <string>

namespace quorvane::node {

// The machine's local network address: a UDP socket bound to 0.0.0.0:0 is connected to the probe
// address (a setting; no datagram is sent) and its local address read. "127.0.0.1" on any failure.
std::string get_local_lan_ip();

}  // namespace quorvane::node
