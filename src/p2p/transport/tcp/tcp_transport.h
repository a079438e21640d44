#pragma once
// TCP: /ip4|ip6/<host>/tcp/<port>, Nagle off, listen backlog 1024; connections are upgraded with
// Noise and Yamux. DNS names are resolved by wrapping it in DnsTransport. Listeners share their port
// (SO_REUSEADDR, SO_REUSEPORT) so that a dial asking for port reuse can leave from it.
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "p2p/swarm/upgrader.h"
#include "p2p/transport/transport.h"

namespace p2p {

// A connected TCP socket as a ByteStream.
class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  Task<void> write(ByteView data) override;
  Task<void> close_write() override;
  void reset() override;
  asio::ip::tcp::socket& socket() { return socket_; }

 protected:
  Task<size_t> read_from_source(std::span<uint8_t> into) override;

 private:
  asio::ip::tcp::socket socket_;
};

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(std::shared_ptr<const Upgrader> upgrader) : upgrader_(std::move(upgrader)) {}
  std::string_view name() const override { return "tcp"; }
  bool can_dial(const Multiaddr& address) const override;
  bool can_listen(const Multiaddr& address) const override;
  Expected<std::unique_ptr<PendingConnection>> dial(const Multiaddr& address, const DialOptions& options) override;
  Expected<std::shared_ptr<Listener>> listen(const Multiaddr& address, ListenerCallbacks callbacks) override;

 private:
  // Where a port-reusing dial to `remote` binds: a live listener of the same family that can reach it.
  std::optional<asio::ip::tcp::endpoint> listen_endpoint_for(const asio::ip::tcp::endpoint& remote);

  std::shared_ptr<const Upgrader> upgrader_;
  std::vector<std::weak_ptr<Listener>> listening_;
};

// Shared by the TCP-based transports: listens on the TCP part of `address` and turns every accepted
// socket into an attempt through `make_attempt`; `suffix` (e.g. /ws) is added to reported addresses.
using MakeInboundAttempt = std::function<std::unique_ptr<PendingConnection>(asio::ip::tcp::socket)>;
Expected<std::shared_ptr<Listener>> listen_tcp(const Executor& executor, const Multiaddr& address,
                                               std::optional<uint32_t> suffix, ListenerCallbacks callbacks,
                                               MakeInboundAttempt make_attempt);

}  // namespace p2p
