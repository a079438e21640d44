// The node's gossip message id: the worked examples, and that only the data counts.
#include <gtest/gtest.h>

#include "node/gossip_message_id.h"
#include "node/network.h"

namespace quorvane::node {
namespace {

// Checks the message id, a decimal string computed from the bytes of a message, first by calling
// the function directly and then through the id function held in the configuration of a gossipsub
// built for a fresh key, so wiring the router to another scheme fails here too.
TEST(GossipMessageId, MatchesTheWorkedExamples) {
  EXPECT_EQ(gossip_message_id(p2p::as_bytes("abc")), "5378393838603134665");
  EXPECT_EQ(gossip_message_id(p2p::ByteView{}), "13646096770106105413");
}

TEST(GossipMessageId, TheNodesGossipUsesTheDataAlone) {
  const auto first = p2p::Ed25519Keypair::generate();
  auto gossipsub = build_gossipsub(first);
  const auto& id_of = gossipsub->router().config().message_id;
  p2p::gossipsub::Message a;
  a.data = p2p::to_bytes("abc");
  a.from = p2p::to_bytes("one source");
  a.seqno = p2p::Bytes(8, 1);
  a.topic = "t";
  // The copy shares its data with the first message and then differs in source, sequence number
  // and topic, so equal ids show that none of these three enters the id.
  p2p::gossipsub::Message b = a;
  b.from = p2p::to_bytes("another source");
  b.seqno = p2p::Bytes(8, 2);
  b.topic = "u";
  EXPECT_EQ(id_of(a), "5378393838603134665");
  EXPECT_EQ(id_of(b), id_of(a));
  EXPECT_EQ(gossipsub->router().config().heartbeat_interval, std::chrono::seconds(10));
  EXPECT_EQ(gossipsub->router().config().signature_policy, p2p::gossipsub::SignaturePolicy::StrictSign);
}

}  // namespace
}  // namespace quorvane::node
