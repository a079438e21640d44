// A peer on our libp2p stack for interop tests and benchmarks, driven over standard input and
// reporting over standard output, one JSON object per line.
//
//   quorvane-p2p-peer [--protocol-version TEXT] [--ping-interval-ms N] [--idle-ms N] [--max-per-peer N]
//                     [--gossipsub on] [--heartbeat-ms N] [--message-id data|source] [--signing strict|none]
//                     [--kad client|server|auto]
//                     [--quiet 1]   (no connected/closed lines: a benchmark's listener sees thousands)
//
// Commands: {"cmd":"listen","address":…} {"cmd":"dial","address":…}
//   {"cmd":"echo","peer":…,"streams":N,"bytes":N,"id":N}   N concurrent echo round trips
//   {"cmd":"send","peer":…,"bytes":N,"id":N}               one stream of N bytes into the peer's sink
//   {"cmd":"handshakes","address":…,"count":N,"concurrency":N,"id":N}  connect and drop N times
//   {"cmd":"cipher","bytes":N,"id":N}                       ChaCha20-Poly1305 speed on one core
//   {"cmd":"vanish"}                                        exit at once, mid-whatever
//   {"cmd":"subscribe","topic":…} {"cmd":"publish","topic":…,"data":…,"id":N}
//   {"cmd":"publish-many","topic":…,"count":N,"size":N,"id":N}  N distinct messages, as fast as possible
//   {"cmd":"gossip-state","topic":…,"id":N}                 mesh, topic peers, scores, counters
//   {"cmd":"gossip-received","id":N}    messages received so far, first and last arrival, latencies of
//                                        data that starts with "<microseconds since the epoch>:"
//   (--gossip-quiet on: received messages are counted, not printed)
//   {"cmd":"external","address":…}                          a confirmed external address (Kademlia's mode)
//   {"cmd":"kad-lookup","key":<peer id>,"id":N}  {"cmd":"kad-table","id":N}  {"cmd":"kad-bootstrap","id":N}
// Events: listening, connected, closed, identify, ping, dial-error, incoming-error, handler-error, done,
//   gossip-message, gossip-subscribed, gossip-rejected, kad-routing, kad-unroutable, kad-mode, kad-query.
// Protocols served: "/test/echo/1.0.0" (echoes until the end), "/test/sink/1.0.0" (counts bytes to
// the end, answers the count as 8 bytes big-endian).
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "node/gossip_message_id.h"
#include "p2p/noise/handshake.h"
#include "p2p/protocols/gossipsub/gossipsub.h"
#include "p2p/protocols/kad/kademlia.h"
#include "p2p/noise/transport_cipher.h"
#include "p2p/protocols/dcutr/dcutr.h"
#include "p2p/protocols/identify/identify.h"
#include "p2p/protocols/ping/ping.h"
#include "p2p/swarm/swarm.h"
#include "p2p/transport/dns/dns.h"
#include "p2p/transport/quic/quic_transport.h"
#include "p2p/transport/relay/relay_transport.h"
#include "p2p/transport/tcp/tcp_transport.h"
#include "p2p/transport/websocket/websocket_transport.h"

namespace {

using namespace p2p;
using Json = nlohmann::json;
namespace asio = boost::asio;

constexpr std::string_view kEcho = "/test/echo/1.0.0";
constexpr std::string_view kSink = "/test/sink/1.0.0";

// Invalid UTF-8 is replaced instead of making dump throw, which matters because gossip payloads
// are arbitrary bytes. The flush lets a driver reading from a pipe see each line at once.
void say(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

std::string text_of(const Multiaddr& address) { return address.to_string(); }

// Two lower-case digits per byte, high half first: 0x2a becomes "2a".
std::string hex_of(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// An empty gossipsub or kad option means that behaviour is never created, and the commands that
// need it are then ignored.
struct Options {
  SwarmConfig swarm;
  identify::Config identify;
  ping::Config ping;
  std::optional<gossipsub::Config> gossipsub;
  std::optional<kad::Config> kad;
  bool gossip_quiet = false;
  bool quiet = false;
};

// Owns the swarm and turns commands into swarm calls and swarm events into output lines. Its state
// has no locks because everything runs on the one thread inside io.run(): the input thread only
// posts. Long commands are coroutines that hold a shared_ptr to the Peer. Those that depend on
// swarm events leave an entry in a waiter map, which events() or behaviour_event() resolves.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(asio::io_context& io, const Options& options) : io_(io), quiet_(options.quiet), gossip_quiet_(options.gossip_quiet) {
    // The key is new on every run, so a driver has to take the peer id from the started line.
    const Ed25519Keypair key = Ed25519Keypair::generate();
    swarm_ = Swarm::create(io.get_executor(), key, options.swarm);
    auto [relay_transport, relay_client] = relay::make_relay_client();
    swarm_->add_transport(std::move(relay_transport));
    // The WebSocket and TCP transports borrow the swarm's upgrader, so the swarm has to exist
    // before them. QUIC takes the identity directly instead.
    swarm_->add_transport(std::make_unique<WebSocketTransport>(swarm_->upgrader()));
    swarm_->add_transport(std::make_unique<DnsTransport>(swarm_->executor(), std::make_unique<TcpTransport>(swarm_->upgrader())));
    auto quic = QuicTransport::create(swarm_->executor(), swarm_->identity());
    // Throwing here ends construction before the started line is printed.
    if (!quic) throw std::runtime_error(quic.error());
    swarm_->add_transport(std::make_unique<DnsTransport>(swarm_->executor(), std::move(*quic)));
    // The node's order: ping, gossipsub, Kademlia, relay client, DCUtR, identify.
    swarm_->add_behaviour(std::make_shared<ping::PingBehaviour>(options.ping));
    if (options.gossipsub) {
      // Signing needs the private key; the other policy gets only the local peer id.
      gossipsub_ = options.gossipsub->signature_policy == gossipsub::SignaturePolicy::StrictSign
                       ? std::make_shared<gossipsub::GossipsubBehaviour>(*options.gossipsub, key)
                       : std::make_shared<gossipsub::GossipsubBehaviour>(*options.gossipsub, swarm_->local_peer_id());
      swarm_->add_behaviour(gossipsub_);
    }
    if (options.kad) {
      kad_ = std::make_shared<kad::KademliaBehaviour>(*options.kad);
      swarm_->add_behaviour(kad_);
    }
    // This is the other half of the pair whose transport was added above; both come from one
    // make_relay_client call and have to go into the same swarm.
    swarm_->add_behaviour(relay_client);
    // A test peer: the peers it punches with offer loopback (or namespace) addresses.
    swarm_->add_behaviour(std::make_shared<dcutr::DcutrBehaviour>(dcutr::Config{.dial_non_public = true}));
    swarm_->add_behaviour(std::make_shared<identify::IdentifyBehaviour>(options.identify));
    swarm_->handle(std::string(kEcho), [](std::shared_ptr<Stream> stream, ConnectionInfo) -> Task<void> {
      std::vector<uint8_t> buffer(65536);
      while (true) {
        const size_t n = co_await stream->read_some(buffer);
        // A read of zero bytes means the remote has finished writing. Closing our own write side
        // afterwards is what lets the remote's read loop end as well.
        if (n == 0) break;
        co_await stream->write(ByteView(buffer.data(), n));
      }
      co_await stream->close_write();
    });
    swarm_->handle(std::string(kSink), [](std::shared_ptr<Stream> stream, ConnectionInfo info) -> Task<void> {
      std::vector<uint8_t> buffer(256 * 1024);
      uint64_t total = 0;
      try {
        while (true) {
          const size_t n = co_await stream->read_some(buffer);
          if (n == 0) break;
          total += n;
        }
      } catch (const std::exception& error) {
        // Reports how far the stream got before it broke, then rethrows so the swarm's handler
        // machinery still sees the failure.
        say({{"event", "handler-error"}, {"protocol", kSink}, {"peer", info.peer.to_base58()}, {"error", error.what()},
             {"bytes", total}});
        throw;
      }
      uint8_t count[8];
      // The most significant byte goes first. A total of 258 gives shifts 56 down to 0 and the
      // bytes 0 0 0 0 0 0 1 2, which send() decodes again.
      for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(total >> (56 - 8 * i));
      co_await stream->write(ByteView(count, 8));
      co_await stream->close_write();
    });
    say({{"event", "started"}, {"peer", swarm_->local_peer_id().to_base58()}});
  }

  // events() calls shared_from_this, so the Peer must already be held by a shared_ptr when the
  // coroutine runs, as it is in main.
  void start() { asio::co_spawn(io_, events(), asio::detached); }

  // Runs on the io thread, posted there by the input reader. A name that matches no branch, or one
  // whose behaviour was not enabled, produces no output at all.
  void command(const Json& command) {
    const std::string name = command.value("cmd", "");
    if (name == "listen") {
      auto address = Multiaddr::parse(command.value("address", ""));
      // A parse error is folded into the same Expected type, so one check reports both kinds of
      // failure. Success prints nothing here; the listening line comes later from events().
      auto listening = address ? swarm_->listen(*address) : Expected<ListenerId>(failure(address.error()));
      if (!listening) say({{"event", "listen-error"}, {"error", listening.error()}});
    } else if (name == "dial") {
      auto address = Multiaddr::parse(command.value("address", ""));
      // Only an immediate refusal is reported at this point. The outcome of an accepted dial
      // arrives as an event, either connected or dial-error.
      auto dialled = address ? swarm_->dial(*address) : Expected<ConnectionId>(failure(address.error()));
      if (!dialled) say({{"event", "dial-error"}, {"error", dialled.error()}});
    } else if (name == "echo") {
      // The coroutines take their Json by value, because the posted handler that owns this command
      // is gone once they first suspend.
      asio::co_spawn(io_, echo(command), asio::detached);
    } else if (name == "send") {
      asio::co_spawn(io_, send(command), asio::detached);
    } else if (name == "handshakes") {
      asio::co_spawn(io_, handshakes(command), asio::detached);
    } else if (gossipsub_ && name == "publish-many") {
      asio::co_spawn(io_, publish_many(command), asio::detached);
    } else if (name == "cipher") {
      // Runs inline on the only io thread, so no other work of this peer shares the time being
      // measured, and none progresses until it ends.
      cipher_speed(command);
    } else if (name == "vanish") {
      ::_exit(0);
    } else if (name == "external") {
      // An address that does not parse is dropped without a line.
      if (auto address = Multiaddr::parse(command.value("address", ""))) swarm_->add_external_address(*address);
    } else if (gossipsub_ && (name == "subscribe" || name == "publish" || name == "gossip-received" || name == "gossip-state")) {
      gossip_command(name, command);
    } else if (kad_ && (name == "kad-lookup" || name == "kad-table" || name == "kad-bootstrap")) {
      kad_command(name, command);
    }
  }

 private:
  // command() calls this only when gossipsub_ is set, so the pointer is used unchecked.
  void gossip_command(const std::string& name, const Json& command) {
    const auto id = command.value("id", 0);
    const std::string topic = command.value("topic", "");
    if (name == "subscribe") {
      gossipsub_->subscribe(topic);
    } else if (name == "publish") {
      auto published = gossipsub_->publish(topic, as_bytes(command.value("data", "")));
      say({{"event", "done"}, {"id", id}, {"ok", static_cast<bool>(published)},
           {"message_id", published ? hex_of(as_bytes(*published)) : ""}, {"error", published ? "" : published.error()}});
    } else if (name == "gossip-received") {
      // Sorts a copy and picks by truncated index. With five samples the median index is 0.5 * 4 =
      // 2 and the p90 index is 3.6, cut to 3; no samples give 0.
      std::vector<int64_t> sorted = latencies_;
      std::sort(sorted.begin(), sorted.end());
      auto at = [&](double q) { return sorted.empty() ? 0 : sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]; };
      say({{"event", "done"}, {"id", id}, {"ok", true}, {"received", received_}, {"first_us", first_received_us_},
           {"last_us", last_received_us_}, {"latency_median_us", at(0.5)}, {"latency_p90_us", at(0.9)}});
      // Each query closes a measuring window. A zero count also makes the next message overwrite
      // first_us; until one arrives, first_us and last_us keep their old values.
      received_ = 0;
      latencies_.clear();
    } else if (name == "gossip-state") {
      const auto& router = gossipsub_->router();
      // One time point serves all scores, so they can be compared with each other.
      const auto now = gossipsub::Clock::now();
      Json mesh = Json::array();
      for (const auto& peer : router.mesh_peers(topic)) mesh.push_back(peer.to_base58());
      Json members = Json::array();
      Json scores = Json::object();
      for (const auto& peer : router.topic_peers(topic)) {
        members.push_back(peer.to_base58());
        scores[peer.to_base58()] = router.score(peer, now);
      }
      const auto& counters = router.counters();
      say({{"event", "done"}, {"id", id}, {"ok", true}, {"mesh", mesh}, {"peers", members}, {"scores", scores},
           {"delivered", counters.delivered}, {"duplicates", counters.duplicates}, {"rejected", counters.rejected},
           {"forwarded", counters.forwarded}, {"graylisted", counters.ignored_graylisted},
           {"ignored_control", counters.ignored_control}, {"dropped_sends", counters.dropped_sends},
           {"seen", router.seen_size()}, {"cached", router.cache_size()}, {"promises", router.pending_promises()}});
    }
  }

  // Uses the system clock, not the steady one, because the sender's stamp is subtracted in another
  // process. Between machines the latencies are only as good as their clock agreement.
  static int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  // Publishes `count` distinct messages, each starting with its send time, as fast as the outbound
  // queues take them (at most `rate` per second when given).
  Task<void> publish_many(Json command) {
    // Keeps the Peer alive while the coroutine is suspended, since its members are used after
    // every co_await.
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    const std::string topic = command.value("topic", "");
    const int count = command.value("count", 1000);
    // A microsecond stamp has 16 digits, so stamp, colon, six-digit index and colon take 24
    // characters. The smallest message therefore still holds the whole prefix for indexes up to
    // 999999.
    const size_t size = std::max<size_t>(command.value("size", size_t{64}), 24);
    const double rate = command.value("rate", 0.0);
    asio::steady_timer pause(io_);
    int failed = 0;
    const auto started = std::chrono::steady_clock::now();
    const int64_t started_us = now_us();
    for (int i = 0; i < count; ++i) {
      if (rate > 0) {
        // Each send time is computed from the start, not from the previous send, so delays do not
        // add up. At a rate of 200, message 100 is due 500000 microseconds in.
        pause.expires_at(started + std::chrono::microseconds(static_cast<int64_t>(1e6 * i / rate)));
        co_await pause.async_wait(asio::use_awaitable);
      } else {
        // Holds back while more than 1 MiB waits in the outbound queues. The short timer wait
        // gives the thread to the connections so that they can drain it.
        while (gossipsub_->router().queued_bytes() > 1024 * 1024) {
          pause.expires_after(std::chrono::microseconds(200));
          co_await pause.async_wait(asio::use_awaitable);
        }
        // Yields every 64 messages even when the queues stay short; without this the loop could
        // keep reads, writes and events from running until it ended.
        if (i % 64 == 0) co_await asio::post(io_, asio::use_awaitable);
      }
      std::string data = std::to_string(now_us()) + ":" + std::to_string(i) + ":";
      // Pads with dots up to the requested size. The receiver looks only at the text before the
      // first colon, so padding does not disturb the latency.
      data.resize(size, '.');
      if (!gossipsub_->publish(topic, as_bytes(data))) ++failed;
    }
    // Measures how long publishing took, not delivery. For delivery, compare started_us with the
    // first_us and last_us a receiver reports.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say({{"event", "done"}, {"id", id}, {"ok", failed == 0}, {"failed", failed}, {"seconds", seconds}, {"started_us", started_us}});
  }

  // The table is answered at once. The other two commands only start a query here, and their done
  // line comes from behaviour_event() when that query finishes.
  void kad_command(const std::string& name, const Json& command) {
    const auto id = command.value("id", 0);
    if (name == "kad-table") {
      Json peers = Json::array();
      const auto& table = kad_->routing_table();
      // Measuring from our own key with a very high limit is a way to walk the table, not a search
      // for a few near peers.
      for (const auto& entry : table.closest(table.local_key(), 100000)) peers.push_back(entry.peer.to_base58());
      say({{"event", "done"}, {"id", id}, {"ok", true}, {"peers", peers},
           {"mode", kad_->mode() == kad::Mode::Server ? "server" : "client"}});
      return;
    }
    // Starts out as a failure, so a lookup whose key does not parse falls through to the error
    // line below.
    Expected<kad::QueryId> query = failure("bad key");
    if (name == "kad-bootstrap") {
      query = kad_->bootstrap();
    } else if (auto key = PeerId::parse(command.value("key", ""))) {
      query = kad_->find_closest_peers(key->bytes());
    }
    if (!query) {
      say({{"event", "done"}, {"id", id}, {"ok", false}, {"error", query.error()}});
      return;
    }
    // The finish event cannot slip past before this entry exists: events() runs on the same thread
    // and this function does not suspend.
    kad_waiters_[*query] = id;
  }

  // The pointer form of any_cast gives null on a type mismatch, so the chain tries one type after
  // another without exceptions. Identify, DCUtR and ping events match nothing here and are handled
  // by the caller.
  void behaviour_event(const BehaviourEvent& behaviour) {
    if (auto* message = std::any_cast<gossipsub::MessageReceived>(&behaviour.event)) {
      const int64_t now = now_us();
      // Counting happens before the quiet check further down, so gossip-received works whether or
      // not messages are printed.
      if (received_++ == 0) first_received_us_ = now;
      last_received_us_ = now;
      if (message->message.data) {
        const std::string_view text = as_text(*message->message.data);
        const size_t colon = text.find(':');
        // A colon beyond position 19 cannot end a timestamp, which keeps ordinary text from being
        // read as one.
        if (colon != std::string_view::npos && colon < 20) {
          int64_t sent = 0;
          // A character that is not a digit sets the value to -1, and later digits cannot make it
          // positive again: "12a4" goes 1, 12, -1, -6. An empty prefix stays 0. Both fail the
          // check that follows.
          for (const char digit : text.substr(0, colon)) sent = digit >= '0' && digit <= '9' ? sent * 10 + (digit - '0') : -1;
          // The cap bounds memory in long runs; messages beyond it still count in received_, only
          // without a latency sample.
          if (sent > 0 && latencies_.size() < 1'000'000) latencies_.push_back(now - sent);
        }
      }
      if (gossip_quiet_) return;
      const Bytes empty;
      const Bytes& data = message->message.data ? *message->message.data : empty;
      std::string from;
      // The author is optional, so `from` stays empty when it is absent or is not a valid peer id.
      // The propagation source is the neighbour that handed us the message, which may be someone
      // else.
      if (message->message.from) {
        if (auto source = PeerId::from_bytes(*message->message.from)) from = source->to_base58();
      }
      // The text form loses bytes that are not valid UTF-8, so data_hex carries the exact payload.
      say({{"event", "gossip-message"}, {"source", message->propagation_source.to_base58()}, {"from", from},
           {"topic", message->message.topic.value_or("")}, {"id", hex_of(as_bytes(message->id))},
           {"data", std::string(as_text(data))}, {"data_hex", hex_of(data)}});
    } else if (auto* subscribed = std::any_cast<gossipsub::Subscribed>(&behaviour.event)) {
      say({{"event", "gossip-subscribed"}, {"peer", subscribed->peer.to_base58()}, {"topic", subscribed->topic}});
    } else if (auto* rejected = std::any_cast<gossipsub::MessageRejected>(&behaviour.event)) {
      say({{"event", "gossip-rejected"}, {"peer", rejected->peer.to_base58()}, {"reason", rejected->reason}});
    } else if (auto* routing = std::any_cast<kad::RoutingUpdated>(&behaviour.event)) {
      say({{"event", "kad-routing"}, {"peer", routing->peer.to_base58()}, {"new", routing->is_new}});
    } else if (auto* unroutable = std::any_cast<kad::UnroutablePeer>(&behaviour.event)) {
      say({{"event", "kad-unroutable"}, {"peer", unroutable->peer.to_base58()}});
    } else if (auto* mode = std::any_cast<kad::ModeChanged>(&behaviour.event)) {
      say({{"event", "kad-mode"}, {"mode", mode->mode == kad::Mode::Server ? "server" : "client"}});
    } else if (auto* finished = std::any_cast<kad::QueryFinished>(&behaviour.event)) {
      Json closest = Json::array();
      for (const auto& peer : finished->closest) closest.push_back(peer.id.to_base58());
      Json line = {{"event", "kad-query"}, {"query", finished->id}, {"bootstrap", finished->bootstrap},
                   {"closest", closest}, {"requests", finished->requests}, {"failures", finished->failures},
                   {"timed_out", finished->timed_out}, {"duration_us", finished->duration.count()}};
      say(line);
      // A query without an entry here gets only its kad-query line. One started by a command gets
      // a second line with the same fields plus the command's id, and its entry is then removed.
      auto waiter = kad_waiters_.find(finished->id);
      if (waiter != kad_waiters_.end()) {
        line["event"] = "done";
        line["id"] = waiter->second;
        // Means that the query ended, not that it went well; read timed_out and failures for that.
        line["ok"] = true;
        say(line);
        kad_waiters_.erase(waiter);
      }
    }
  }

  // Gives nothing both for an unreadable peer id and for a peer without a connection, so callers
  // report the two alike. With several connections the last listed one is used.
  std::optional<ConnectionId> connection_to(const std::string& peer) {
    auto id = PeerId::parse(peer);
    if (!id) return std::nullopt;
    auto ids = swarm_->connections_to(*id);
    if (ids.empty()) return std::nullopt;
    return ids.back();
  }

  // The one reader of the swarm's events, running until the io context stops. Events that belong
  // to a handshakes run are diverted to its waiters before anything is printed, and behaviour
  // events go first to behaviour_event().
  Task<void> events() {
    auto self = shared_from_this();
    while (true) {
      SwarmEvent event = co_await swarm_->next_event();
      if (auto* listening = std::get_if<NewListenAddr>(&event)) {
        say({{"event", "listening"}, {"address", text_of(listening->address)}});
      } else if (auto* established = std::get_if<ConnectionEstablished>(&event)) {
        // Only ids dialled by handshakes() are in this map. The entry is marked and the coroutine
        // woken, then the connection is dropped, since only setting it up is measured.
        if (handshake_waiters_.contains(established->connection)) {
          handshake_waiters_[established->connection] = true;
          handshake_progress_->notify();
          // handshakes() erases its waiter entry when it counts the connection, often before the
          // close event arrives. This second set is what still identifies that close as ours.
          handshake_dropped_.insert(established->connection);
          swarm_->close_connection(established->connection);
          continue;
        }
        if (quiet_) continue;
        say({{"event", "connected"}, {"peer", established->peer.to_base58()}, {"connection", established->connection}, {"endpoint", established->endpoint.debug()}});
      } else if (auto* closed = std::get_if<ConnectionClosed>(&event)) {
        // The connections a handshakes command dropped go unreported: a line each would be thousands.
        if (handshake_dropped_.erase(closed->connection) > 0 || handshake_waiters_.erase(closed->connection) > 0 || quiet_) continue;
        say({{"event", "closed"}, {"peer", closed->peer.to_base58()}, {"connection", closed->connection}, {"cause", closed->cause}});
      } else if (auto* failed = std::get_if<OutgoingConnectionError>(&event)) {
        if (handshake_waiters_.contains(failed->connection)) {
          // A non-empty error ends the loop in handshakes(), and marking the entry lets the woken
          // coroutine remove it.
          handshake_failed_ = failed->error;
          handshake_waiters_[failed->connection] = true;
          handshake_progress_->notify();
          continue;
        }
        say({{"event", "dial-error"}, {"error", failed->error}});
      } else if (auto* incoming = std::get_if<IncomingConnectionError>(&event)) {
        say({{"event", "incoming-error"}, {"error", incoming->error}});
      } else if (auto* behaviour = std::get_if<BehaviourEvent>(&event)) {
        behaviour_event(*behaviour);
        if (auto* received = std::any_cast<identify::Received>(&behaviour->event)) {
          Json protocols = Json::array();
          for (const auto& protocol : received->info.protocols) protocols.push_back(protocol);
          Json addresses = Json::array();
          for (const auto& address : received->info.listen_addresses) addresses.push_back(address.to_string());
          say({{"event", "identify"}, {"peer", received->peer.to_base58()}, {"protocolVersion", received->info.protocol_version},
               {"agentVersion", received->info.agent_version}, {"protocols", protocols}, {"listenAddrs", addresses}});
        } else if (auto* punched = std::any_cast<dcutr::Event>(&behaviour->event)) {
          Json dialled = Json::array();
          for (const auto& address : punched->dialled) dialled.push_back(address.to_string());
          say({{"event", "dcutr"}, {"peer", punched->peer.to_base58()}, {"relayed", punched->relayed}, {"dialled", dialled},
               {"error", punched->error}, {"port_reuse_unavailable", punched->port_reuse_unavailable}});
        } else if (auto* pinged = std::any_cast<ping::Event>(&behaviour->event)) {
          // A ping event without a round-trip time is a failed ping and carries an error instead.
          if (pinged->rtt) {
            say({{"event", "ping"}, {"peer", pinged->peer.to_base58()}, {"rtt_us", pinged->rtt->count()}});
          } else {
            say({{"event", "ping"}, {"peer", pinged->peer.to_base58()}, {"error", pinged->error}});
          }
        }
      }
    }
  }

  // The ceiling of one stream: ChaCha20-Poly1305 sealing in full Noise frames on this core.
  static void cipher_speed(const Json& command) {
    // The default is 256 << 20 = 268435456 bytes, or 256 MiB.
    const uint64_t total = command.value("bytes", uint64_t{256} << 20);
    noise::TransportCipher cipher(std::array<uint8_t, 32>{7}, noise::TransportCipher::Direction::Seal);
    Bytes frame(noise::kMaxPlaintext, 0x42);
    Bytes sealed(noise::kMaxMessage);
    const auto started = std::chrono::steady_clock::now();
    // Seals whole frames of the largest plaintext size into one reused buffer, so neither
    // allocation nor I/O enters the figure. The last frame is not shortened to fit the total.
    for (uint64_t done = 0; done < total; done += frame.size()) (void)cipher.seal(frame, sealed.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say({{"event", "done"}, {"id", command.value("id", 0)}, {"ok", true}, {"seconds", seconds}, {"bytes", total}});
  }

  // Starts one coroutine per stream on the same connection and waits until all have reported. Each
  // checks its own data, and the single done line sums up the results.
  Task<void> echo(Json command) {
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    const auto connection = connection_to(command.value("peer", ""));
    if (!connection) {
      say({{"event", "done"}, {"id", id}, {"ok", false}, {"error", "not connected"}});
      co_return;
    }
    const int streams = command.value("streams", 1);
    const size_t bytes = command.value("bytes", size_t{1000});
    // These three are shared because the stream coroutines copy the pointers and update the same
    // counter, error list and signal.
    auto remaining = std::make_shared<int>(streams);
    auto failures = std::make_shared<std::vector<std::string>>();
    auto finished = std::make_shared<Signal>(swarm_->executor());
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < streams; ++i) {
      // Captures the swarm itself rather than the Peer, so a stream's work uses none of the Peer's
      // members.
      asio::co_spawn(io_, [=, swarm = swarm_]() -> Task<void> {
        try {
          std::vector<std::string> protocols{std::string(kEcho)};
          auto stream = co_await swarm->open_stream(*connection, std::move(protocols));
          Bytes sent(bytes);
          // The pattern depends on the stream number: stream 1 sends 1, 32, 63 and stream 2 sends
          // 2, 33, 64. Data that ended up on a neighbouring stream would therefore fail the
          // comparison.
          for (size_t k = 0; k < bytes; ++k) sent[k] = static_cast<uint8_t>(k * 31 + static_cast<size_t>(i));
          // Write and read at once, as a peer with small buffers may echo before we finish.
          auto writer_done = std::make_shared<bool>(false);
          asio::co_spawn(swarm->executor(), [stream, sent, writer_done]() -> Task<void> {
            try {
              co_await stream->write(sent);
              // Ends the sending side. The echo handler replies until it sees this end, and only
              // then closes its own side, which finishes the read loop below.
              co_await stream->close_write();
            } catch (const std::exception&) {
            }
            *writer_done = true;
          }, asio::detached);
          Bytes received;
          std::vector<uint8_t> buffer(65536);
          while (true) {
            const size_t n = co_await stream->read_some(buffer);
            if (n == 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
          }
          if (received != sent) failures->push_back("stream " + std::to_string(i) + " came back different");
        } catch (const std::exception& error) {
          failures->push_back(error.what());
        }
        // Runs after success and failure alike, otherwise the parent would wait forever. The count
        // drops before the signal because the parent checks it again on waking.
        --*remaining;
        finished->notify();
      }, asio::detached);
    }
    while (*remaining > 0) co_await finished->wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Gives the first error as text and the rest only as a number. The time includes opening the
    // streams.
    say({{"event", "done"}, {"id", id}, {"ok", failures->empty()}, {"seconds", seconds},
         {"error", failures->empty() ? "" : failures->front()}, {"failures", failures->size()}});
  }

  // Every failure, from a missing connection to a broken stream, is thrown to the one catch below,
  // so the command still ends in a done line.
  Task<void> send(Json command) {
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    try {
      const auto connection = connection_to(command.value("peer", ""));
      if (!connection) throw StreamError("not connected");
      const uint64_t total = command.value("bytes", uint64_t{1});
      std::vector<std::string> protocols{std::string(kSink)};
      auto stream = co_await swarm_->open_stream(*connection, std::move(protocols));
      Bytes chunk(256 * 1024, 0x42);
      const auto started = std::chrono::steady_clock::now();
      uint64_t sent = 0;
      while (sent < total) {
        // Cuts the last piece to fit: a total of 300000 goes out as 262144 and then 37856 bytes.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
        co_await stream->write(ByteView(chunk.data(), n));
        sent += n;
      }
      // Has to come before reading the count, because the sink answers only after it sees the end
      // of the data; otherwise both sides would wait for each other.
      co_await stream->close_write();
      std::array<uint8_t, 8> count{};
      // The clock stops after the answer, so the time covers arrival at the peer and not just
      // handing data to local buffers.
      co_await read_exact(*stream, count);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      uint64_t acknowledged = 0;
      // Rebuilds the big-endian number byte by byte: a final 1 and 2 after six zeros give 1 * 256
      // + 2 = 258.
      for (const uint8_t byte : count) acknowledged = (acknowledged << 8) | byte;
      say({{"event", "done"}, {"id", id}, {"ok", acknowledged == total}, {"seconds", seconds}, {"bytes", acknowledged}});
    } catch (const std::exception& error) {
      say({{"event", "done"}, {"id", id}, {"ok", false}, {"error", error.what()}});
    }
  }

  // Keeps up to `concurrency` dials in flight while events() marks each finished one in
  // handshake_waiters_. The handshake fields belong to a single run, so a driver has to wait for
  // the done line before it sends this command again.
  Task<void> handshakes(Json command) {
    auto self = shared_from_this();
    const auto id = command.value("id", 0);
    auto address = Multiaddr::parse(command.value("address", ""));
    const int count = command.value("count", 100);
    const int concurrency = std::max(1, command.value("concurrency", 8));
    handshake_progress_ = std::make_shared<Signal>(swarm_->executor());
    handshake_failed_.clear();
    int started = 0;
    int completed = 0;
    const auto began = std::chrono::steady_clock::now();
    while (completed < count && handshake_failed_.empty()) {
      // Tops the window up after every wake. With a concurrency of 4, four dials start; once two
      // have completed, 4 - 2 = 2 are in flight and two more may start.
      while (started < count && started - completed < concurrency) {
        auto dialled = swarm_->dial(*address);
        if (!dialled) {
          handshake_failed_ = dialled.error();
          break;
        }
        // Registered before this coroutine suspends, so events() cannot see the outcome of the
        // dial while the id is still unknown.
        handshake_waiters_[*dialled] = false;
        ++started;
      }
      co_await handshake_progress_->wait();
      // Walks the whole map because several connections may have finished before this coroutine
      // ran again, and one wake then has to account for all of them.
      for (auto it = handshake_waiters_.begin(); it != handshake_waiters_.end();) {
        if (it->second) {
          ++completed;
          it = handshake_waiters_.erase(it);
        } else {
          ++it;
        }
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    say({{"event", "done"}, {"id", id}, {"ok", handshake_failed_.empty()}, {"seconds", seconds}, {"count", completed},
         {"error", handshake_failed_}});
  }

  asio::io_context& io_;
  bool quiet_;
  std::shared_ptr<Swarm> swarm_;
  std::shared_ptr<gossipsub::GossipsubBehaviour> gossipsub_;
  std::shared_ptr<kad::KademliaBehaviour> kad_;
  // Maps a running query to the id of the command that asked for it.
  std::map<kad::QueryId, int64_t> kad_waiters_;
  bool gossip_quiet_ = false;
  uint64_t received_ = 0;
  int64_t first_received_us_ = 0;
  int64_t last_received_us_ = 0;
  std::vector<int64_t> latencies_;
  // False while a dial is in flight, true once it has been established or has failed and waits to
  // be counted.
  std::map<ConnectionId, bool> handshake_waiters_;
  // Connections we closed ourselves during a handshakes run. Their close events are swallowed, and
  // each one removes its entry.
  std::set<ConnectionId> handshake_dropped_;
  // Null until the first handshakes command. events() touches it only for ids in
  // handshake_waiters_, which are added after it is set.
  std::shared_ptr<Signal> handshake_progress_;
  // Empty means that no dial of the current run has failed; it is cleared at the start of each
  // run.
  std::string handshake_failed_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Flags are read strictly in pairs. A last flag without a value is left out, and an unknown flag
  // is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--protocol-version") options.identify.protocol_version = value;
    if (flag == "--ping-interval-ms") options.ping.interval = std::chrono::milliseconds(std::stoll(value));
    if (flag == "--idle-ms") options.swarm.idle_timeout = std::chrono::milliseconds(std::stoll(value));
    if (flag == "--max-per-peer") options.swarm.max_established_per_peer = std::stoul(value);
    // The other gossipsub flags act only if this one came earlier on the command line. Repeating
    // it starts again from a default configuration.
    if (flag == "--gossipsub" && value == "on") options.gossipsub.emplace();
    if (flag == "--heartbeat-ms" && options.gossipsub) {
      options.gossipsub->heartbeat_interval = std::chrono::milliseconds(std::stoll(value));
      // Uses the same value for the first heartbeat, so a short interval also takes effect from
      // the start.
      options.gossipsub->heartbeat_initial_delay = std::chrono::milliseconds(std::stoll(value));
    }
    if (flag == "--message-id" && value == "data" && options.gossipsub) {
      // Derives the id from the payload alone, so equal data from two publishers has the same id.
      // A message without data is treated as an empty payload.
      options.gossipsub->message_id = [](const gossipsub::Message& message) {
        return quorvane::node::gossip_message_id(message.data ? ByteView(*message.data) : ByteView{});
      };
    }
    if (flag == "--signing" && value == "none" && options.gossipsub) {
      options.gossipsub->signature_policy = gossipsub::SignaturePolicy::StrictNoSign;
    }
    if (flag == "--quiet") options.quiet = value == "1";
    if (flag == "--gossip-quiet") options.gossip_quiet = value == "on";
    if (flag == "--kad") {
      // A value other than client or server, such as auto, keeps the mode of the default
      // configuration.
      options.kad.emplace();
      if (value == "client") options.kad->mode = kad::Mode::Client;
      if (value == "server") options.kad->mode = kad::Mode::Server;
    }
  }
  asio::io_context io(1);
  // Keeps io.run() from returning when nothing is scheduled, for example while the peer only waits
  // for its next command.
  auto guard = asio::make_work_guard(io);
  auto peer = std::make_shared<Peer>(io, options);
  peer->start();
  // Reading standard input blocks, so it has its own thread. That thread never touches the Peer's
  // state and only posts work to the io context.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // With exceptions turned off, a malformed line yields a discarded value and is skipped
      // without an answer.
      Json command = Json::parse(line, nullptr, false);
      if (command.is_discarded()) continue;
      // Copies the shared_ptr and the command, because the reader moves on to its next line before
      // the handler runs.
      asio::post(io, [peer, command] { peer->command(command); });
    }
    // End of input stops the loop even with commands still running, so a driver keeps the pipe
    // open until it has its done lines.
    asio::post(io, [&] { io.stop(); });
  });
  io.run();
  // The loop is stopped by the reader's last action, so by now that thread has nothing left to
  // read and the join is short.
  reader.join();
  return 0;
}
