/*
 * Runs the peer-to-peer node as one coroutine. start_p2p_node spawns NodeTask::run, which builds
 * the swarm, listens, dials and then passes swarm events one by one to on_event. That method keeps
 * the set of connected peers current, while get_connected_peers reads the set from outside the
 * coroutine, so both take CONNECTED_PEERS_MUTEX. A setup step that fails prints an error line and
 * ends the coroutine before the event loop.
 */
#include "node/node_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <mutex>
#include <set>

#include "common/endpoints.h"
#include "common/output.h"
#include "common/runtime.h"
#include "common/text.h"
#include "node/identity.h"
#include "node/network.h"
#include "node/peer_lists.h"
#include "p2p/protocols/dcutr/dcutr.h"

namespace quorvane::node {

std::atomic<bool> NODE_RUNNING{false};

namespace {

std::mutex CONNECTED_PEERS_MUTEX;

// Returns a reference, so a caller must hold CONNECTED_PEERS_MUTEX for as long as it uses the set,
// not just during this call.
std::set<std::string>& connected_peers_store() {
  static std::set<std::string> CONNECTED_PEERS;
  return CONNECTED_PEERS;
}

class NodeTask {
 public:
  explicit NodeTask(bridge::EventSink& events) : events_(events) {}

  p2p::Task<void> run();

 private:
  // The nested braces make a JSON object with the single key "message", not an array of two
  // strings.
  void emit(const std::string& line) { events_.emit("node-event", Json{{"message", line}}); }
  void print_and_emit(const std::string& line) {
    print_line(line);
    emit(line);
  }
  void on_event(const p2p::SwarmEvent& event);

  // A reference, so the sink must outlive the task, whose event loop has no exit of its own.
  bridge::EventSink& events_;
};

p2p::Task<void> NodeTask::run() {
  // exchange sets the flag and returns its old value in one step, so of two starts at the same
  // moment just one sees false and goes on.
  if (NODE_RUNNING.exchange(true)) {
    emit("P2P Swarm already active; skipping duplicate listener spawn.");
    co_return;
  }

  NodeIdentity identity = load_or_create_node_identity();
  print_and_emit("Persistent Ed25519 Node Identity Loaded (" +
                 std::string(identity.info.newly_generated ? "Created & Saved" : "Restored from Disk") +
                 "). Local Peer ID: " + identity.peer_id.to_base58());

  // The gossip member is subscribed before the swarm exists, so the subscription is there from the
  // first connection on. Nothing in the node publishes.
  auto gossipsub = build_gossipsub(identity.keypair);
  gossipsub->subscribe(kMissionTopic);

  const p2p::Executor executor = co_await boost::asio::this_coro::executor;
  // The move gives the gossip member away; anything that needs the local handle, like the
  // subscription, has to come before this.
  auto built = build_swarm(executor, identity.keypair, std::move(gossipsub));
  if (!built) {
    print_error_line("Node error: " + built.error());
    co_return;
  }
  std::shared_ptr<p2p::Swarm> swarm = std::move(*built);

  // A listen address that does not parse or cannot be opened ends the task, unlike a bad bootstrap
  // entry further down.
  for (const std::string& text : listen_addresses()) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) {
      print_error_line("Node error: MultiaddrParse(\"" + text + "\", " + address.error() + ")");
      co_return;
    }
    auto listening = swarm->listen(*address);
    if (!listening) {
      print_error_line("Node error: Listen(" + listening.error() + ")");
      co_return;
    }
  }

  // Entries can come from hand-edited files or the environment, so one that does not parse is
  // skipped silently and a dial refused at once is only printed.
  for (const std::string& text : load_bootstrap_addrs()) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) continue;
    print_line("Dialing Veltrim/Mesh Peer at " + text + "...");
    auto dialled = swarm->dial(*address);
    if (!dialled) print_line("Failed to dial peer at " + text + ": " + dialled.error());
  }

  print_and_emit("Node is starting up. Subscribed to '" + std::string(kMissionTopic) + "'...");

  while (true) on_event(co_await swarm->next_event());
}

void NodeTask::on_event(const p2p::SwarmEvent& event) {
  if (const auto* established = std::get_if<p2p::ConnectionEstablished>(&event)) {
    {
      // The inner block frees the lock before the file update and the output below, so
      // get_connected_peers does not wait for them. A second connection to the same peer leaves
      // the set unchanged.
      std::lock_guard lock(CONNECTED_PEERS_MUTEX);
      connected_peers_store().insert(established->peer.to_base58());
    }
    // Feeds the next start: load_bootstrap_addrs reads this address back as its last source.
    persist_known_peer(established->endpoint.remote_address().to_string());
    print_and_emit("Connection Established with Peer: " + established->peer.debug() + " at " +
                   established->endpoint.debug());
  } else if (const auto* closed = std::get_if<p2p::ConnectionClosed>(&event)) {
    // Every closed connection removes its peer, even while another connection to it lives on.
    std::lock_guard lock(CONNECTED_PEERS_MUTEX);
    connected_peers_store().erase(closed->peer.to_base58());
  } else if (const auto* listening = std::get_if<p2p::NewListenAddr>(&event)) {
    print_and_emit("Node is listening on P2P Address: " + listening->address.to_string());
  } else if (const auto* behaviour = std::get_if<p2p::BehaviourEvent>(&event)) {
    // The router delivers each message id once; a hole punch that could not keep our listening port
    // is worth a line (it may fail behind a NAT for that reason); every other behaviour event is dropped.
    if (const auto* received = std::any_cast<p2p::gossipsub::MessageReceived>(&behaviour->event)) {
      // Replaces absent message data. The buffer that value_or returns lives until the end of the
      // whole statement, long enough for the view passed on here.
      const p2p::Bytes empty;
      print_and_emit(mission_received_line(received->propagation_source, received->message.data.value_or(empty)));
    } else if (const auto* punched = std::any_cast<p2p::dcutr::Event>(&behaviour->event)) {
      for (const std::string& why : punched->port_reuse_unavailable) {
        print_line("Hole punch with " + punched->peer.debug() + ": " + why);
      }
    }
  }
}

}  // namespace

std::vector<std::string> get_connected_peers() {
  {
    std::lock_guard lock(CONNECTED_PEERS_MUTEX);
    const auto& peers = connected_peers_store();
    // The strings are copied before the lock is released, so the caller owns a snapshot, sorted by
    // id text.
    if (!peers.empty()) return {peers.begin(), peers.end()};
  }
  // These are display lines, not ids: a non-empty result does not prove that a peer is connected.
  return {
      endpoints::value(endpoints::kCentralNodeIpv4) + ":4001 (Veltrim Backbone)",
      endpoints::value(endpoints::kStandbyRelayShortPeerId) + "... (Standby Mesh Relay)",
  };
}

void start_p2p_node(bridge::EventSink& events) {
  // The closure below shares ownership of the task, and co_spawn keeps that closure until the
  // coroutine ends, so the task stays alive while run is suspended.
  auto task = std::make_shared<NodeTask>(events);
  boost::asio::co_spawn(
      Runtime::instance().connection_executor(), [task]() -> p2p::Task<void> { co_await task->run(); },
      [](std::exception_ptr error) {
        // Null means that run returned normally, which includes a duplicate start and the setup
        // errors it has already printed.
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& failure) {
          print_error_line(std::string("Node error: ") + failure.what());
        }
      });
}

std::string mission_received_line(const p2p::PeerId& propagation_source, p2p::ByteView data) {
  // Peer data may be any bytes, and the line also goes into a JSON event, whose text has to be
  // valid UTF-8.
  return "MISSION RECEIVED via Gossipsub [" + propagation_source.debug() + "]: " + decode_utf8_lossy(p2p::as_text(data));
}

}  // namespace quorvane::node
