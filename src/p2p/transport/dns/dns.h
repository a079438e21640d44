#pragma once
// DNS names in addresses (/dns, /dns4, /dns6), resolved with the operating system's resolver
// (getaddrinfo, so /etc/hosts and the system configuration hold).
#include <functional>
#include <memory>
#include <vector>

#include "p2p/transport/transport.h"

namespace p2p {

// The address with its leading DNS component replaced by each resolved IP (at most a few, in the
// resolver's order; /dns4 keeps IPv4 answers, /dns6 IPv6 ones). Other addresses come back unchanged.
// `cancel`, when given, is set to a function that stops the lookup. Throws StreamError.
Task<std::vector<Multiaddr>> resolve_dns(const Executor& executor, const Multiaddr& address,
                                         std::function<void()>* cancel = nullptr);

// Lets an IP transport dial DNS addresses: names are resolved first, then each answer is tried in
// turn with the inner transport. Listening passes straight through.
class DnsTransport final : public Transport {
 public:
  DnsTransport(Executor executor, std::unique_ptr<Transport> inner)
      : executor_(std::move(executor)), inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  bool can_dial(const Multiaddr& address) const override;
  bool can_listen(const Multiaddr& address) const override { return inner_->can_listen(address); }
  Expected<std::unique_ptr<PendingConnection>> dial(const Multiaddr& address, const DialOptions& options) override;
  Expected<std::shared_ptr<Listener>> listen(const Multiaddr& address, ListenerCallbacks callbacks) override {
    return inner_->listen(address, std::move(callbacks));
  }

 private:
  Executor executor_;
  std::unique_ptr<Transport> inner_;
};

}  // namespace p2p
