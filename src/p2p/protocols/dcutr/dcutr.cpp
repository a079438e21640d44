/*
 * Answers hole-punch requests that arrive over relayed connections and dials the peer directly.
 * The swarm feeds in observed addresses, from which the behaviour keeps a short list of hosts;
 * answer() combines these with the listen and external addresses for its reply. The peer's own
 * list is filtered before anything is sent back, and dialling waits for its SYNC. Each exchange
 * ends in one emitted event, whether it worked or not.
 */
#include "p2p/protocols/dcutr/dcutr.h"

#include <algorithm>

#include "p2p/base/protobuf.h"
#include "p2p/io/deadline.h"

namespace p2p::dcutr {
namespace {

using namespace protocol_code;
// Caps both the addresses kept from a peer's message and those we offer.
constexpr size_t kMaxAddresses = 32;
// Covers the whole exchange up to the SYNC, not each read separately.
constexpr auto kExchangeTimeout = std::chrono::seconds(10);

}  // namespace

Bytes encode(const HolePunch& message) {
  protobuf::Writer writer;
  writer.varint_field(1, message.type);
  for (const Multiaddr& address : message.addresses) writer.bytes_field(2, address.to_bytes());
  return writer.take();
}

// Tolerant of everything but broken framing and a missing type: unknown fields, addresses that do
// not parse and those past the cap are skipped. If the type is repeated, the last one counts.
Expected<HolePunch> decode(ByteView bytes) {
  HolePunch message;
  bool typed = false;
  protobuf::Reader reader(bytes);
  protobuf::Field field;
  while (true) {
    auto more = reader.next(field);
    if (!more) return failure("malformed hole-punch message: " + more.error());
    if (!*more) break;
    if (field.number == 1 && field.type == protobuf::WireType::Varint) {
      message.type = field.integer;
      typed = true;
    } else if (field.number == 2 && field.type == protobuf::WireType::LengthDelimited && message.addresses.size() < kMaxAddresses) {
      if (auto address = Multiaddr::from_bytes(field.bytes)) message.addresses.push_back(std::move(*address));
    }
  }
  // The default type 0 cannot show whether the field was present, hence the separate flag.
  if (!typed) return failure("malformed hole-punch message: no type");
  return message;
}

std::vector<Multiaddr> offered_addresses(const std::vector<Multiaddr>& listening, const std::vector<Multiaddr>& external,
                                         const std::vector<Component>& observed_hosts) {
  std::vector<Multiaddr> offered;
  auto offer = [&](const Multiaddr& address) {
    // Relayed addresses are no use for a direct connection. The cap is shared by all three
    // sources, so the predicted addresses, offered last, are the first to be left out.
    if (address.has(kP2pCircuit) || offered.size() >= kMaxAddresses) return;
    if (std::find(offered.begin(), offered.end(), address) == offered.end()) offered.push_back(address);
  };
  for (const Multiaddr& address : listening) offer(address);
  for (const Multiaddr& address : external) offer(address);
  for (const Component& host : observed_hosts) {
    for (const Multiaddr& address : listening) {
      const auto& parts = address.components();
      // An observed host replaces only a host of its own kind, IPv4 for IPv4 and IPv6 for IPv6.
      // Listening on /ip4/A/tcp/4001 and seen as /ip4/B, we also offer /ip4/B/tcp/4001.
      if (parts.empty() || parts.front().code != host.code) continue;
      Multiaddr predicted;
      predicted.push(host);
      for (size_t i = 1; i < parts.size(); ++i) predicted.push(parts[i]);
      offer(predicted);
    }
  }
  return offered;
}

std::vector<Multiaddr> addresses_to_dial(const std::vector<Multiaddr>& offered, const PeerId& peer, const Config& config) {
  std::vector<Multiaddr> chosen;
  for (const Multiaddr& address : offered) {
    // Counts accepted addresses only, so refused or repeated ones do not use up the limit: with
    // max_dials 4, two private addresses followed by five public ones give the first four public
    // ones.
    if (chosen.size() >= config.max_dials) break;
    const auto& parts = address.components();
    if (parts.empty() || (parts.front().code != kIp4 && parts.front().code != kIp6) || address.has(kP2pCircuit)) continue;
    if (!config.dial_non_public && !is_public_ip(parts.front())) continue;
    if (auto id = address.peer_id(); id && *id != peer) continue;
    // The id is added before the search for repeats, so the same address offered with and without
    // it is dialled once.
    Multiaddr target = address.peer_id() ? address : address.with_peer_id(peer);
    if (std::find(chosen.begin(), chosen.end(), target) == chosen.end()) chosen.push_back(std::move(target));
  }
  return chosen;
}

void DcutrBehaviour::on_swarm_event(const SwarmEvent& event) {
  const auto* identified = std::get_if<PeerIdentified>(&event);
  if (identified == nullptr || !identified->observed_address || identified->observed_address->has(kP2pCircuit)) return;
  const auto& parts = identified->observed_address->components();
  if (parts.empty() || (parts.front().code != kIp4 && parts.front().code != kIp6)) return;
  // Peers say this, unchecked: it only ever adds candidates to what we offer a peer that asks to punch.
  const Component& host = parts.front();
  // Moves a known host to the front instead of listing it twice: A, B, C becomes C, A, B when C is
  // seen again. Past eight hosts, the one reported longest ago drops out. The observed port is not
  // kept, since predictions use our listen ports.
  std::erase(observed_hosts_, host);
  observed_hosts_.insert(observed_hosts_.begin(), host);
  if (observed_hosts_.size() > kMaxObservedHosts) observed_hosts_.pop_back();
}

void DcutrBehaviour::attach(Swarm& swarm) {
  swarm_ = &swarm;
  // The handler holds a weak pointer, so registering it does not keep the behaviour alive; once
  // that is gone, a new stream is not answered. weak_from_this() needs the behaviour to be owned
  // by a shared_ptr already.
  swarm.handle(std::string(kProtocol), [self = weak_from_this()](std::shared_ptr<Stream> stream, ConnectionInfo info) -> Task<void> {
    if (auto behaviour = self.lock()) co_await behaviour->answer(std::move(stream), std::move(info));
  });
}

Task<void> DcutrBehaviour::answer(std::shared_ptr<Stream> stream, ConnectionInfo connection) {
  // Both are held for the whole coroutine, as either could otherwise be destroyed while it is
  // suspended.
  auto self = shared_from_this();
  auto swarm = swarm_->shared_from_this();
  Event event{connection.peer, connection.id, {}, {}};
  try {
    // Only a relayed connection has anything to upgrade, and only one we dialled is one we wanted.
    if (!connection.endpoint.remote_address().has(kP2pCircuit)) throw StreamError("not a relayed connection");
    if (connection.endpoint.kind != ConnectedPoint::Kind::Dialer) throw StreamError("not a relayed connection we dialled");
    // The callback has its own reference to the stream, so it can reset it however late the timer
    // fires.
    Deadline deadline(swarm->executor(), kExchangeTimeout, [stream] { stream->reset(); });
    auto connect = decode(co_await read_length_prefixed(*stream, kMaxMessage));
    if (!connect) throw StreamError(connect.error());
    if (connect->type != kConnect) throw StreamError("expected CONNECT, got message type " + std::to_string(connect->type));
    // Filtered before we reply: a peer with nothing we would dial does not learn our addresses.
    const std::vector<Multiaddr> theirs = addresses_to_dial(connect->addresses, connection.peer, config_);
    if (theirs.empty()) throw StreamError("the peer offered no direct address we dial");
    HolePunch ours{kConnect, offered_addresses(swarm->listen_addresses(), swarm->external_addresses(), observed_hosts_)};
    co_await write_length_prefixed(*stream, encode(ours));
    auto sync = decode(co_await read_length_prefixed(*stream, kMaxMessage));
    if (!sync) throw StreamError(sync.error());
    // Only the type of the SYNC matters; the dials use the addresses from CONNECT.
    if (sync->type != kSync) throw StreamError("expected SYNC, got message type " + std::to_string(sync->type));
    // From here the timer must not reset the stream, which is still to be closed in order.
    deadline.cancel();
    // At once on SYNC: the peer dials us after half a round trip, so both dials cross.
    // From the ports we listen on: those are the ports the peer is dialling at this moment.
    auto notes = std::make_shared<std::vector<std::string>>();
    // The notes are shared with the callback, which may outlive this block inside a copy of the
    // options; the event gets those present when the loop ends.
    DialOptions options;
    options.reuse_listen_port = true;
    options.port_reuse_unavailable = [notes](const std::string& why) { notes->push_back(why); };
    for (const Multiaddr& address : theirs) {
      // An address is reported as dialled once the swarm accepts the dial, which says nothing yet
      // about a connection.
      if (swarm->dial(address, options)) event.dialled.push_back(address);
    }
    event.port_reuse_unavailable = *notes;
    // This case sets an error but still closes the stream normally; the reset is for exceptions.
    if (event.dialled.empty()) event.error = "none of the peer's addresses could be dialled";
    co_await stream->close_write();
  } catch (const std::exception& error) {
    event.error = error.what();
    stream->reset();
  }
  swarm->emit("dcutr", std::move(event));
}

}  // namespace p2p::dcutr
