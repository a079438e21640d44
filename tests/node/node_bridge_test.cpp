// The node through the real bridge process: its lines on standard output and as "node-event", the
// three commands, a second start, identity across runs, and connections both ways with one of our
// own swarms on loopback.
#include <gtest/gtest.h>

#include <regex>

#include "node/node_task.h"
#include "p2p/swarm_harness.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::node {
namespace {

using quorvane::testing::BridgeSession;
using quorvane::testing::TempHome;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the node inside the real bridge process and observes it from outside, through command
// results and lines of output. A test prepares a home folder and environment, opens a session,
// starts the node by command and then waits for particular lines, since listening and connecting
// happen after the command is sent. Messages can appear twice, once as plain text and once wrapped
// as a JSON event, and the helper here builds the second form for exact comparison. The last test
// needs no process and checks the text of a received mission directly.
std::string event_line(const std::string& message) {
  return dump_json(Json{{"event", "node-event"}, {"payload", Json{{"message", message}}}});
}

// Compares whole lines, so a message and the JSON event that contains it are never taken for each
// other. The result is false if the line does not turn up within the timeout.
bool has_line(BridgeSession& bridge, const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return bridge.wait_for_line([&](const std::string& seen) { return seen == line; }, timeout);
}

// The port of the first listen line whose address matches `pattern`.
std::string listen_address(BridgeSession& bridge, const std::string& pattern) {
  std::string found;
  // The pattern has to cover the whole line, so the TCP pattern, which ends after the port, does
  // not accept a WebSocket address ending in "/ws". Group 1 is the complete address.
  const std::regex wanted("^Node is listening on P2P Address: (" + pattern + ")$");
  bridge.wait_for_line([&](const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, wanted)) return false;
    found = match[1];
    return true;
  });
  // Still empty when no line matched in time, so callers can check for that before they use the
  // address.
  return found;
}

TEST(NodeBridge, StartsOnceAndReportsItsLinesInOrder) {
  TempHome home;
  // The central node on a loopback address of its own, so its entries stay apart from the local ones.
  BridgeSession bridge(Environment{{"QUORVANE_BOOTSTRAP_PEERS", "/ip4/127.0.0.1/tcp/1,not an address"},
                                   {"QUORVANE_CENTRAL_NODE_IPV4", "127.0.0.2"}});
  // Success is a JSON null. The command reports no address, so the listen addresses have to be
  // taken from the output.
  EXPECT_EQ(*bridge.invoke("start_node_command"), Json(nullptr));
  const std::string quic = listen_address(bridge, "/ip4/127\\.0\\.0\\.1/udp/[0-9]+/quic-v1");
  const std::string tcp = listen_address(bridge, "/ip4/127\\.0\\.0\\.1/tcp/[0-9]+");
  const std::string ws = listen_address(bridge, "/ip4/127\\.0\\.0\\.1/tcp/[0-9]+/ws");
  ASSERT_FALSE(quic.empty());
  ASSERT_FALSE(tcp.empty());
  ASSERT_FALSE(ws.empty());
  // Starting again is not an error: the reply is null as before, and the event below tells that no
  // second swarm was spawned.
  EXPECT_EQ(*bridge.invoke("start_node_command"), Json(nullptr));
  ASSERT_TRUE(has_line(bridge, event_line("P2P Swarm already active; skipping duplicate listener spawn.")));

  const auto identity = *bridge.invoke("get_node_identity_cmd");
  const std::string peer = identity["peer_id"].get<std::string>();
  const std::vector<std::string> lines = bridge.other_lines();
  // A fresh home makes the identity "Created & Saved". The dials follow in order: the variable's
  // entry, the central node, then loopback, with QUIC before TCP for the last two. The entry that
  // is not an address leaves no line. Dial lines have no event twin, whereas the identity and
  // start lines do.
  std::vector<std::string> expected_prefix = {
      "Persistent Ed25519 Node Identity Loaded (Created & Saved). Local Peer ID: " + peer,
      event_line("Persistent Ed25519 Node Identity Loaded (Created & Saved). Local Peer ID: " + peer),
      "Dialing Veltrim/Mesh Peer at /ip4/127.0.0.1/tcp/1...",
      "Dialing Veltrim/Mesh Peer at /ip4/127.0.0.2/udp/4001/quic-v1...",
      "Dialing Veltrim/Mesh Peer at /ip4/127.0.0.2/tcp/4001...",
      "Dialing Veltrim/Mesh Peer at /ip4/127.0.0.1/udp/4001/quic-v1...",
      "Dialing Veltrim/Mesh Peer at /ip4/127.0.0.1/tcp/4001...",
      "Node is starting up. Subscribed to 'quorvane-global-missions'...",
      event_line("Node is starting up. Subscribed to 'quorvane-global-missions'..."),
  };
  // Has to stop the test when too few lines arrived, because the next check builds a range of this
  // length from the start of the vector.
  ASSERT_GE(lines.size(), expected_prefix.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected_prefix.size())),
            expected_prefix);
  // Every listen line is printed, then emitted; the listeners open QUIC, TCP, WebSocket in that order.
  auto previous = lines.begin();
  for (const auto& address : {quic, tcp, ws}) {
    const std::string line = "Node is listening on P2P Address: " + address;
    auto printed = std::find(lines.begin(), lines.end(), line);
    ASSERT_NE(printed, lines.end());
    // The event is expected directly after its plain line, so there must be a next element before
    // it is dereferenced.
    ASSERT_NE(printed + 1, lines.end());
    EXPECT_EQ(*(printed + 1), event_line(line));
    // Comparing positions proves the order of the three listeners. The first comparison is against
    // the start of the output, which is the identity line.
    EXPECT_GT(printed, previous) << address;
    previous = printed;
  }
  EXPECT_EQ(identity["newly_generated"], true);
  EXPECT_EQ(identity["is_persistent"], true);
  EXPECT_EQ(*bridge.invoke("fetch_active_peers"),
            Json::array({"127.0.0.2:4001 (Veltrim Backbone)", "12D3KooWSt... (Standby Mesh Relay)"}));
}

TEST(NodeBridge, IdentityKeptAcrossRunsAndTheCommandFirstCaseRestoresTheSameId) {
  // Both sessions use this home. It is declared before them and therefore destroyed after them, so
  // the key file outlasts the first process.
  TempHome home;
  std::string peer;
  {
    BridgeSession bridge;
    // The command itself creates the key. The node started afterwards finds the file and so
    // reports "Restored from Disk", although the identity record of this process still says newly
    // generated.
    const auto identity = *bridge.invoke("get_node_identity_cmd");  // before any node start
    peer = identity["peer_id"].get<std::string>();
    EXPECT_EQ(identity["newly_generated"], true);
    bridge.invoke("start_node_command");
    ASSERT_TRUE(has_line(bridge, "Persistent Ed25519 Node Identity Loaded (Restored from Disk). Local Peer ID: " + peer));
    EXPECT_EQ((*bridge.invoke("get_node_identity_cmd"))["newly_generated"], true);  // the first record stays
  }
  BridgeSession next_run;
  next_run.invoke("start_node_command");
  ASSERT_TRUE(has_line(next_run, "Persistent Ed25519 Node Identity Loaded (Restored from Disk). Local Peer ID: " + peer));
  // A new process has no earlier record, and it finds the key on disk, so the flag is now false
  // for the same peer id.
  EXPECT_EQ((*next_run.invoke("get_node_identity_cmd"))["newly_generated"], false);
}

TEST(NodeBridge, ConnectionsBothWaysAreReportedAndListed) {
  TempHome home;
  p2p::testing::TestNode remote;
  // Port 0 lets the system choose a free port, and the returned address carries the real one.
  // Adding the peer id gives the dialler an identity to expect, and it also appears in the line
  // checked below.
  const p2p::Multiaddr remote_address = remote.listen("/ip4/127.0.0.1/tcp/0").with_peer_id(remote.id());
  BridgeSession bridge(Environment{{"QUORVANE_BOOTSTRAP_PEERS", remote_address.to_string()}});
  bridge.invoke("start_node_command");

  // Our dial of the bootstrap peer.
  const std::string dialled = "Connection Established with Peer: " + remote.id().debug() + " at Dialer { address: " +
                              remote_address.to_string() + ", role_override: Dialer, port_use: Reuse }";
  ASSERT_TRUE(has_line(bridge, dialled));
  ASSERT_TRUE(has_line(bridge, event_line(dialled)));
  EXPECT_EQ(*bridge.invoke("fetch_active_peers"), Json::array({remote.id().to_base58()}));

  // A peer dialling us.
  p2p::testing::TestNode caller;
  const std::string ws = listen_address(bridge, "/ip4/127\\.0\\.0\\.1/tcp/[0-9]+/ws");
  ASSERT_TRUE(caller.call([&] { return caller.swarm().dial(*p2p::Multiaddr::parse(ws)); }));
  // The debug form is PeerId("...") and its parentheses would be read as a regex group, so each
  // gets a backslash: in the replacement "$&" stands for the matched character. A regex is needed
  // because the caller's port is not known in advance.
  const std::regex incoming("^Connection Established with Peer: " + std::regex_replace(caller.id().debug(), std::regex(R"([()])"), R"(\$&)") +
                            " at Listener \\{ local_addr: /ip4/127\\.0\\.0\\.1/tcp/[0-9]+/ws, send_back_addr: "
                            "/ip4/127\\.0\\.0\\.1/tcp/[0-9]+/ws \\}$");
  ASSERT_TRUE(bridge.wait_for_line([&](const std::string& line) { return std::regex_match(line, incoming); }));
  // The peer joins the list before its line is printed.
  auto peers = bridge.invoke("fetch_active_peers")->get<std::vector<std::string>>();
  // Both sides are sorted so that the test does not depend on the order in which the command lists
  // peers.
  std::sort(peers.begin(), peers.end());
  std::vector<std::string> expected{remote.id().to_base58(), caller.id().to_base58()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(peers, expected);

  // Loopback addresses are not remembered.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "known_peers.json"));

  // A peer that goes away drops out of the list.
  caller.call([&] { caller.swarm().shutdown(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Json listed;
  // The bridge notices the closed connection some time later, so the list is polled. The loop asks
  // at least once and gives up after 20 seconds, and the check below then shows the last list
  // seen.
  do {
    listed = *bridge.invoke("fetch_active_peers");
  } while (listed.size() != 1 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(listed, Json::array({remote.id().to_base58()}));
}

TEST(NodeEvents, MissionLineShowsTheSourceAndTheDataWithReplacements) {
  const p2p::PeerId source = p2p::PeerId::from_public_key(p2p::Ed25519Keypair::generate().public_key());
  const std::string prefix = "MISSION RECEIVED via Gossipsub [PeerId(\"" + source.to_base58() + "\")]: ";
  EXPECT_EQ(mission_received_line(source, p2p::as_bytes("abc")), prefix + "abc");
  EXPECT_EQ(mission_received_line(source, {}), prefix);
  // 0xff cannot occur in UTF-8, so it becomes the replacement character U+FFFD, encoded as ef bf
  // bd, while the valid bytes on both sides of it stay as they are.
  const p2p::Bytes invalid{'o', 'k', 0xff, '!'};
  EXPECT_EQ(mission_received_line(source, invalid), prefix + "ok\xef\xbf\xbd!");
}

}  // namespace
}  // namespace quorvane::node
