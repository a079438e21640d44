/*
 * Adds DNS names to a transport that dials IP addresses. dial() checks the address shape against
 * the inner transport without any lookup and returns a DnsDial; its establish() then resolves the
 * name and tries the answers one after another until one connects. abort() can arrive at either
 * stage, so it stops both the lookup and the attempt in progress.
 */
#include "p2p/transport/dns/dns.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "p2p/transport/address_forms.h"

namespace p2p {
namespace {

using namespace protocol_code;
// Bounds how many addresses one name can make a dial try in sequence.
constexpr size_t kMaxAnswers = 8;

// The address as it will look once resolved, for asking the inner transport about its shape.
Multiaddr placeholder(const Multiaddr& address) {
  // Only the shape matters here, so the host is all zeros. A /dns name stands in as IPv4, although
  // it may also resolve to IPv6.
  Multiaddr shaped;
  const bool v6 = address.components().front().code == kDns6;
  shaped.push(v6 ? ip6_component({}) : ip4_component({0, 0, 0, 0}));
  for (size_t i = 1; i < address.components().size(); ++i) shaped.push(address.components()[i]);
  return shaped;
}

// Holds the inner transport by reference, so that transport must outlive the dial.
class DnsDial final : public PendingConnection {
 public:
  DnsDial(Executor executor, Transport& inner, Multiaddr address, DialOptions options)
      : executor_(std::move(executor)), inner_(inner), address_(std::move(address)), options_(std::move(options)) {}

  Task<AuthenticatedConnection> establish() override {
    const std::vector<Multiaddr> resolved = co_await resolve_dns(executor_, address_, &cancel_);
    cancel_ = nullptr;
    std::string last_error = "no address for " + address_.to_string();
    for (const Multiaddr& candidate : resolved) {
      // An abort between two attempts has no current_ to act on; this test keeps the next
      // candidate from being dialled.
      if (aborted_) break;
      auto attempt = inner_.dial(candidate, options_);
      // An address refused outright counts as a failed attempt, and the next one still gets its
      // turn.
      if (!attempt) {
        last_error = attempt.error();
        continue;
      }
      current_ = std::move(*attempt);
      try {
        AuthenticatedConnection connection = co_await current_->establish();
        current_.reset();
        // The connection reports the name that was dialled, without its peer id, rather than the
        // IP that answered.
        connection.remote_address = address_.without_peer_id();
        co_return connection;
      } catch (const StreamError& error) {
        last_error = error.what();
      }
      current_.reset();
    }
    // An abort usually makes the current attempt fail with an error of its own; the timeout is
    // reported in its place.
    if (aborted_) throw StreamError("connection attempt timed out");
    throw StreamError(last_error);
  }

  void abort() override {
    // Set before the calls below, so that establish() finds the flag when the cancelled step
    // returns and does not move on to another address.
    aborted_ = true;
    if (cancel_) cancel_();
    if (current_) current_->abort();
  }

 private:
  Executor executor_;
  Transport& inner_;
  Multiaddr address_;
  DialOptions options_;
  std::function<void()> cancel_;
  std::unique_ptr<PendingConnection> current_;
  bool aborted_ = false;
};

}  // namespace

// The references and `cancel` are used after suspension, so what they refer to must live until the
// task ends.
Task<std::vector<Multiaddr>> resolve_dns(const Executor& executor, const Multiaddr& address, std::function<void()>* cancel) {
  if (!starts_with_dns(address)) co_return std::vector<Multiaddr>{address};
  const Component& first = address.components().front();
  const std::string host(as_text(first.value));
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
  // The weak pointer lets the stored function outlive the lookup: once the resolver is gone,
  // calling it does nothing.
  if (cancel != nullptr) *cancel = [weak = std::weak_ptr(resolver)] {
    if (auto alive = weak.lock()) alive->cancel();
  };
  boost::system::error_code error;
  const auto flags = asio::ip::tcp::resolver::flags();
  auto results = co_await resolver->async_resolve(first.code == kDns6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), host, "",
                                                  flags, asio::redirect_error(asio::use_awaitable, error));
  std::vector<asio::ip::tcp::endpoint> endpoints;
  if (!error) {
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (first.code == kDns) {
    // /dns takes either family; IPv4 answers first, then IPv6.
    boost::system::error_code v6_error;
    auto v6_results = co_await resolver->async_resolve(asio::ip::tcp::v6(), host, "", asio::ip::tcp::resolver::flags(),
                                                       asio::redirect_error(asio::use_awaitable, v6_error));
    if (!v6_error) {
      for (const auto& entry : v6_results) endpoints.push_back(entry.endpoint());
      error = {};
    }
  }
  // Cleared before the failure check, so the caller's function is empty after a failed lookup as
  // well.
  if (cancel != nullptr) *cancel = nullptr;
  if (endpoints.empty()) {
    throw StreamError("DNS resolution of " + host + " failed: " + (error ? error.message() : "no address"));
  }
  std::vector<Multiaddr> resolved;
  for (const auto& endpoint : endpoints) {
    if (resolved.size() == kMaxAnswers) break;
    Multiaddr ip = tcp_multiaddr(endpoint);
    Multiaddr candidate;
    // Only the IP is taken from the endpoint; the port and everything after it come from the
    // original address.
    candidate.push(ip.components().front());
    for (size_t i = 1; i < address.components().size(); ++i) candidate.push(address.components()[i]);
    // Duplicates are dropped before they count towards the limit. Eight distinct IPv4 answers to a
    // /dns name fill the list and leave no place for IPv6.
    if (std::find(resolved.begin(), resolved.end(), candidate) == resolved.end()) resolved.push_back(std::move(candidate));
  }
  co_return resolved;
}

bool DnsTransport::can_dial(const Multiaddr& address) const {
  if (starts_with_dns(address)) return inner_->can_dial(placeholder(address));
  return inner_->can_dial(address);
}

// An address of an unsupported shape fails here at once, while resolution errors surface later
// from establish().
Expected<std::unique_ptr<PendingConnection>> DnsTransport::dial(const Multiaddr& address, const DialOptions& options) {
  if (!starts_with_dns(address)) return inner_->dial(address, options);
  if (!can_dial(address)) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  return std::unique_ptr<PendingConnection>(std::make_unique<DnsDial>(executor_, *inner_, address, options));
}

}  // namespace p2p
