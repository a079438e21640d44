/*
 * Dials peers through a relay, making one stream on the relay connection look like a raw
 * connection that can be secured. RelayTransport::dial parses the address and returns a
 * CircuitDial; its establish() gets a relay connection from the shared RelayClient, sends CONNECT
 * on a new hop stream and, on an Ok status, passes a CircuitStream to the upgrader. attach() has
 * to run before a dial is accepted, and on_swarm_event() wakes the coroutines waiting in
 * connection_to(). In the other direction, serve_stop() answers offered circuits with a refusal.
 */
#include "p2p/transport/relay/relay_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/io/deadline.h"

namespace p2p::relay {
namespace {

using namespace protocol_code;

// The circuit as a byte stream: the relay's stream, within the relay's limits. Past the lifetime the
// stream is reset; past the data limit in either direction it fails (the relay cuts it there too).
class CircuitStream final : public ByteStream {
 public:
  CircuitStream(std::shared_ptr<Stream> inner, const std::optional<Limit>& limit, const Executor& executor)
      : inner_(std::move(inner)) {
    // An absent or zero limit counts as no limit: data_limit_ keeps UINT64_MAX, and a zero
    // duration starts no timer.
    if (limit && limit->data_bytes && *limit->data_bytes > 0) data_limit_ = *limit->data_bytes;
    if (limit && limit->duration_seconds && *limit->duration_seconds > 0) {
      // The timer callback owns a reference to the stream instead of capturing this, so it does
      // not depend on the CircuitStream's lifetime.
      auto stream = inner_;
      lifetime_ = std::make_unique<Deadline>(executor, std::chrono::seconds(*limit->duration_seconds),
                                             [stream] { stream->reset(); });
    }
  }

  Task<void> write(ByteView data) override {
    // sent_ never exceeds data_limit_, so this subtraction cannot wrap, while sent_ + data.size()
    // could. With a limit of 1000 and 900 sent, a write of 100 passes; one of 101 resets the
    // stream before any of its bytes go out.
    if (data.size() > data_limit_ - sent_) {
      inner_->reset();
      throw StreamError("the relay's data limit for this circuit is reached");
    }
    // Counted before the suspension, so a write begun while this one waits already sees the
    // smaller allowance.
    sent_ += data.size();
    co_await inner_->write(data);
  }
  Task<void> close_write() override { co_await inner_->close_write(); }
  void reset() override { inner_->reset(); }

 protected:
  Task<size_t> read_from_source(std::span<uint8_t> into) override {
    const size_t n = co_await inner_->read_some(into);
    received_ += n;
    // Bytes are counted after they arrive. Reaching the limit exactly is fine; a chunk that
    // crosses it is dropped whole, because the throw comes before its size is returned.
    if (received_ > data_limit_) {
      inner_->reset();
      throw StreamError("the relay's data limit for this circuit is reached");
    }
    co_return n;
  }

 private:
  std::shared_ptr<Stream> inner_;
  std::unique_ptr<Deadline> lifetime_;
  uint64_t data_limit_ = UINT64_MAX;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
};

std::string refusal(const Message& answer) {
  return "the relay refused the circuit: " + (answer.status ? status_text(*answer.status) : std::string("no status"));
}

class CircuitDial final : public PendingConnection {
 public:
  CircuitDial(std::shared_ptr<RelayClient> client, CircuitAddress circuit, Multiaddr address)
      : client_(std::move(client)), circuit_(std::move(circuit)), address_(std::move(address)) {}

  Task<AuthenticatedConnection> establish() override {
    auto swarm = client_->swarm();
    if (!swarm) throw StreamError("the swarm is gone");
    const ConnectionId relay = co_await client_->connection_to(circuit_);
    // abort() can only reset a stream that is already stored in stream_. Until then it just sets
    // the flag, so the flag is tested after each of these waits; otherwise a timed-out attempt
    // would go on to talk to the relay.
    check();
    std::vector<std::string> protocols{std::string(kHopProtocol)};
    stream_ = co_await swarm->open_stream(relay, std::move(protocols));
    check();
    Message connect;
    connect.type = kHopConnect;
    // RelayTransport::dial has refused circuits without a target, so the dereference holds.
    connect.peer = PeerInfo{circuit_.target->bytes(), {}};
    co_await write_length_prefixed(*stream_, encode(Message::Kind::Hop, connect));
    const Bytes reply = co_await read_length_prefixed(*stream_, kMaxMessage);
    auto answer = decode(Message::Kind::Hop, reply);
    if (!answer) throw StreamError(answer.error());
    // Both fields are optional, and an empty optional compares unequal to a value, so a missing
    // type or status also ends in an error.
    if (answer->type != kHopStatus) throw StreamError("the relay answered with an unexpected message");
    if (answer->status != static_cast<uint32_t>(Status::Ok)) throw StreamError(refusal(*answer));
    check();
    auto raw = std::make_unique<CircuitStream>(stream_, answer->limit, swarm->executor());
    // The expected peer is the target, not the relay: the handshake runs through the circuit with
    // the far end. stream_ is still held here, so abort() can reset the circuit during the
    // upgrade.
    AuthenticatedConnection connection = co_await swarm->upgrader()->upgrade(std::move(raw), Side::Dialer, circuit_.target);
    connection.local_address = circuit_.relay.with(kP2pCircuit);
    connection.remote_address = address_;
    co_return connection;
  }

  void abort() override {
    aborted_ = true;
    if (stream_) stream_->reset();
  }

 private:
  void check() const {
    if (aborted_) throw StreamError("connection attempt timed out");
  }
  std::shared_ptr<RelayClient> client_;
  CircuitAddress circuit_;
  Multiaddr address_;
  std::shared_ptr<Stream> stream_;
  bool aborted_ = false;
};

}  // namespace

std::optional<CircuitAddress> parse_circuit(const Multiaddr& address) {
  const auto& parts = address.components();
  size_t circuit = parts.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].code == kP2pCircuit) {
      circuit = i;
      break;
    }
  }
  // For /ip4/…/tcp/…/p2p/R/p2p-circuit/p2p/T there are 5 components and circuit is 3: the relay
  // takes components 0 to 2, and rest is 5 - 3 - 1 = 1, the target. Without the last component
  // rest is 0 and the target stays empty for dial() to fill in. An index below 2 leaves no room
  // for a transport address before the relay's peer id.
  if (circuit == parts.size() || circuit < 2 || parts[circuit - 1].code != kP2p) return std::nullopt;
  CircuitAddress result;
  for (size_t i = 0; i < circuit; ++i) result.relay.push(parts[i]);
  auto relay = result.relay.peer_id();
  if (!relay) return std::nullopt;
  result.relay_peer = *relay;
  const size_t rest = parts.size() - circuit - 1;
  if (rest == 1 && parts.back().code == kP2p) {
    auto target = PeerId::from_bytes(parts.back().value);
    if (!target) return std::nullopt;
    result.target = *target;
  } else if (rest != 0) {
    return std::nullopt;  // a circuit through a circuit, or something after it
  }
  return result;
}

void RelayClient::attach(Swarm& swarm) {
  swarm_ = &swarm;
  changed_ = std::make_unique<Signal>(swarm.executor());
  // A weak pointer keeps the registered handler from owning the client; once the client is gone,
  // new stop streams are not served.
  swarm.handle(std::string(kStopProtocol), [self = weak_from_this()](std::shared_ptr<Stream> stream, ConnectionInfo info) -> Task<void> {
    if (auto client = self.lock()) co_await client->serve_stop(std::move(stream), std::move(info));
  });
}

void RelayClient::on_swarm_event(const SwarmEvent& event) {
  if (const auto* error = std::get_if<OutgoingConnectionError>(&event)) {
    // Errors are kept only for dials that connection_to() is waiting on, since only those get
    // erased again.
    if (waiting_.contains(error->connection)) failed_[error->connection] = error->error;
  } else if (!std::holds_alternative<ConnectionEstablished>(event)) {
    return;
  }
  if (changed_) changed_->notify();
}

Task<ConnectionId> RelayClient::connection_to(const CircuitAddress& circuit) {
  auto self = shared_from_this();
  auto swarm = this->swarm();
  const auto direct = [&]() -> std::optional<ConnectionId> {
    for (const ConnectionId id : swarm->connections_to(circuit.relay_peer)) {
      const auto info = swarm->connection(id);
      if (info && !info->endpoint.remote_address().has(kP2pCircuit)) return id;
    }
    return std::nullopt;
  };
  if (auto id = direct()) co_return *id;
  auto dialled = swarm->dial(circuit.relay);
  if (!dialled) throw StreamError("cannot reach the relay: " + dialled.error());
  waiting_.insert(*dialled);
  // The destructor clears both records however the coroutine ends, by return or by exception.
  struct Forget {
    RelayClient& client;
    ConnectionId id;
    ~Forget() {
      client.waiting_.erase(id);
      client.failed_.erase(id);
    }
  } forget{*this, *dialled};
  while (true) {
    // Any direct connection to the relay will do, not just the one dialled here. It is looked for
    // before the failure, so a connection made another way wins even if our own dial failed.
    if (auto id = direct()) co_return *id;
    if (auto failed = failed_.find(*dialled); failed != failed_.end()) throw StreamError("cannot reach the relay: " + failed->second);
    co_await changed_->wait();
  }
}

// We hold no reservation at any relay, so no circuit to us is one we asked for: every STOP is refused,
// as a relay refuses a circuit to a peer without a reservation.
Task<void> RelayClient::serve_stop(std::shared_ptr<Stream> stream, ConnectionInfo) {
  auto self = shared_from_this();
  stream->ignore_for_keep_alive();
  const Bytes request = co_await read_length_prefixed(*stream, kMaxMessage);
  auto message = decode(Message::Kind::Stop, request);
  Status status = Status::NoReservation;
  if (!message) {
    status = Status::MalformedMessage;
  } else if (message->type != kStopConnect) {
    status = Status::UnexpectedMessage;
  }
  Message answer;
  answer.type = kStopStatus;
  answer.status = static_cast<uint32_t>(status);
  co_await write_length_prefixed(*stream, encode(Message::Kind::Stop, answer));
  co_await stream->close_write();
  // Reached only once the answer is written and our side closed; a stream that fails earlier
  // throws and is not counted.
  ++refused_stops_;
}

Expected<std::unique_ptr<PendingConnection>> RelayTransport::dial(const Multiaddr& address, const DialOptions& options) {
  auto circuit = parse_circuit(address);
  if (!circuit) return failure("MultiaddrNotSupported(" + address.to_string() + ")");
  if (!circuit->target) circuit->target = options.expected_peer;
  if (!circuit->target) return failure("MultiaddrNotSupported(" + address.to_string() + "): no peer behind the relay");
  // Fails at once when attach() has not run; establish() asks again because the attempt runs
  // later.
  if (!client_->swarm()) return failure("the relay client is not attached to a swarm");
  return std::unique_ptr<PendingConnection>(std::make_unique<CircuitDial>(client_, std::move(*circuit), address));
}

Expected<std::shared_ptr<Listener>> RelayTransport::listen(const Multiaddr& address, ListenerCallbacks) {
  // Listening on a circuit needs a reservation, which this client never makes.
  return failure("MultiaddrNotSupported(" + address.to_string() + ")");
}

std::pair<std::unique_ptr<RelayTransport>, std::shared_ptr<RelayClient>> make_relay_client() {
  auto client = std::make_shared<RelayClient>();
  return {std::make_unique<RelayTransport>(client), client};
}

}  // namespace p2p::relay
