#pragma once
// A transport dials and listens for one family of addresses and yields authenticated, multiplexed
// connections. It never knows the swarm: the swarm bounds each attempt (the connection time-out calls
// abort()), counts pending attempts and decides what to keep. Add a transport by implementing this
// interface and registering it with Swarm::add_transport; see src/p2p/README.md.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/expected.h"
#include "p2p/multiaddr/multiaddr.h"
#include "p2p/swarm/muxed_connection.h"

namespace p2p {

// One connection on its way up: a dial, or an accepted socket before its upgrades.
class PendingConnection {
 public:
  virtual ~PendingConnection() = default;
  // Connects (for a dial) and runs the security and multiplexer upgrades. Throws StreamError.
  virtual Task<AuthenticatedConnection> establish() = 0;
  // Tears down whatever is in flight; a running establish() then fails.
  virtual void abort() = 0;
};

struct InboundAttempt {
  Multiaddr local_address;
  Multiaddr send_back_address;
  std::unique_ptr<PendingConnection> pending;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // The bound address (the port the system chose filled in; a wildcard host stays a wildcard).
  virtual Multiaddr address() const = 0;
  virtual void close() = 0;
};

struct ListenerCallbacks {
  std::function<void(InboundAttempt)> incoming;
  std::function<void(const std::string& error)> failed;  // the listener stopped on an error
};

struct DialOptions {
  std::optional<PeerId> expected_peer;  // from a trailing /p2p/ component
  // Leave from the port we listen on for the remote's address family (hole punching: the peer dials
  // that port at the same moment, and a NAT maps both flows alike). Transports without ports of
  // their own ignore it.
  bool reuse_listen_port = false;
  // Told why a dial that asked for port reuse went out from an ordinary port instead.
  std::function<void(const std::string& why)> port_reuse_unavailable;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::string_view name() const = 0;
  virtual bool can_dial(const Multiaddr& address) const = 0;
  virtual bool can_listen(const Multiaddr& address) const = 0;
  // Refuses at once (a Failure) what it cannot even start; otherwise the attempt to run.
  virtual Expected<std::unique_ptr<PendingConnection>> dial(const Multiaddr& address, const DialOptions& options) = 0;
  virtual Expected<std::shared_ptr<Listener>> listen(const Multiaddr& address, ListenerCallbacks callbacks) = 0;
};

}  // namespace p2p
