// The gossipsub router as a state machine (time given by the test), its RPC codec, caches and
// scoring; and three swarms on loopback that form a mesh and forward.
#include <gtest/gtest.h>

#include "p2p/base/varint.h"
#include "p2p/crypto/peer_record.h"
#include "p2p/protocols/gossipsub/router.h"
#include "swarm_harness.h"

namespace p2p::gossipsub {
namespace {

using namespace std::chrono_literals;

const TopicId kTopic = "missions";
// Times given to the router, caches and scores in these tests are offsets from this fixed point,
// so back-offs and decay can be stepped through at once instead of waited for. It lies well past
// the clock's zero.
const TimePoint kStart = TimePoint{} + 1000s;

// The id is derived from the key by the member initialisers, which run in declaration order, so
// `key` must stay declared before `id`.
struct Author {
  Ed25519Keypair key = Ed25519Keypair::generate();
  PeerId id = PeerId::from_public_key(key.public_key());
};

// Writes the number as 8 bytes, most significant first: for 258 the shifts at i = 6 and i = 7 are
// 8 and 0, which gives the last two bytes 0x01 and 0x02 after six zeros.
Bytes seqno(uint64_t value) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (56 - 8 * i));
  return out;
}

// The signature is computed last, once the source, data, number and topic are in place. A test
// that changes one of these fields afterwards therefore gets a message whose signature no longer
// fits. `key` stays unset, so a receiver has to find the public key by way of the source id.
Message signed_message(const Author& author, const std::string& data, uint64_t number = 1, const TopicId& topic = kTopic) {
  Message message;
  message.from = author.id.bytes();
  message.data = to_bytes(data);
  message.seqno = seqno(number);
  message.topic = topic;
  const auto signature = author.key.sign(signing_input(message));
  message.signature = Bytes(signature.begin(), signature.end());
  return message;
}

// Pairs the message with its encoding, as decoding from the wire would. The bytes are fixed here,
// so changes to a message have to be made before this call.
ReceivedMessage received(const Message& message) {
  return ReceivedMessage{message, std::make_shared<const Bytes>(encode_message(message))};
}

// Builds the RPC in memory, so a message passed to `handle_rpc` this way skips `decode_rpc` and
// its limits; what the router tests see is the router's own checks.
Rpc publish_rpc(std::vector<Message> messages) {
  Rpc rpc;
  for (auto& message : messages) rpc.messages.push_back(received(message));
  return rpc;
}

Rpc control_rpc(ControlMessage control) {
  Rpc rpc;
  rpc.control = std::move(control);
  return rpc;
}

Rpc subscribe_rpc(const TopicId& topic) {
  Rpc rpc;
  rpc.subscriptions.push_back(SubOpts{true, topic});
  return rpc;
}

// Makes the data itself the message id: copies with equal data share one id whatever their author
// or seqno, and a test can write an id down before the message exists. Without data the id is
// empty.
MessageId data_id(const Message& message) { return message.data ? std::string(as_text(*message.data)) : std::string(); }

// Decodes what the router wants to send to `peer`.
std::vector<Rpc> sent(Router& router, const PeerId& peer) {
  Router::Outbox outbox = router.take_output(peer);
  Bytes all = std::move(outbox.priority);
  // Priority output goes in front of normal output, so the returned RPCs have that order and not
  // necessarily the order in which the router queued them.
  append(all, outbox.normal);
  std::vector<Rpc> rpcs;
  size_t offset = 0;
  // The output is a run of frames, each a varint length followed by that many bytes of RPC. For a
  // body of 300 bytes the prefix takes 2 bytes, so the offset moves on by 302.
  while (offset < all.size()) {
    const auto length = varint::decode(ByteView(all).subspan(offset));
    EXPECT_EQ(length.status, varint::Status::Ok);
    auto rpc = decode_rpc(ByteView(all).subspan(offset + length.length, static_cast<size_t>(length.value)));
    EXPECT_TRUE(rpc) << rpc.error();
    rpcs.push_back(std::move(*rpc));
    offset += length.length + static_cast<size_t>(length.value);
  }
  return rpcs;
}

// Counts published messages and not RPCs: one that holds just control or subscriptions adds
// nothing, and one with several messages adds each of them.
size_t count_messages(const std::vector<Rpc>& rpcs) {
  size_t n = 0;
  for (const auto& rpc : rpcs) n += rpc.messages.size();
  return n;
}

std::vector<ControlPrune> prunes(const std::vector<Rpc>& rpcs) {
  std::vector<ControlPrune> all;
  for (const auto& rpc : rpcs) {
    if (rpc.control) all.insert(all.end(), rpc.control->prune.begin(), rpc.control->prune.end());
  }
  return all;
}

// Ids are gathered across RPCs and entries without removing repeats, so the size of the result is
// the number of ids asked for, which is what a budget limits.
std::vector<MessageId> iwant_ids(const std::vector<Rpc>& rpcs) {
  std::vector<MessageId> ids;
  for (const auto& rpc : rpcs) {
    if (!rpc.control) continue;
    for (const auto& iwant : rpc.control->iwant) ids.insert(ids.end(), iwant.message_ids.begin(), iwant.message_ids.end());
  }
  return ids;
}

// Mesh bounds small enough for a handful of peers to fill and overfill: the aim is 3, with 2 as
// the low mark and 4 as the high one, and at least 1 outbound peer. Ids come from `data_id`, which
// the tests below rely on when they name messages by their data.
Config small_config() {
  Config config;
  config.mesh_n = 3;
  config.mesh_n_low = 2;
  config.mesh_n_high = 4;
  config.mesh_outbound_min = 1;
  config.retain_scores = 2;
  config.gossip_lazy = 3;
  config.message_id = data_id;
  return config;
}

// A router subscribed to kTopic with `count` gossipsub peers that are subscribed too.
struct Fixture {
  // `self` is declared before `router` because the router's initialiser reads its id and key.
  explicit Fixture(size_t count, Config config = small_config()) : router(config, self.id, self.key, 7) {
    router.subscribe(kTopic, kStart);
    // Peers with an even index are outbound: of 8 peers these are 0, 2, 4 and 6. The mesh test
    // counts outbound peers by the same parity.
    for (size_t i = 0; i < count; ++i) add(i % 2 == 0);
    // Throws away what the router queued while the peers were added, so that a test sees just the
    // output it causes itself.
    for (const auto& peer : peers) (void)sent(router, peer.id);
  }
  // Takes a peer through the steps of a real connection in order: it is added, its protocol
  // version becomes known, then its subscription arrives. The reference returned stays valid when
  // more peers are added, since appending to a deque does not move its elements.
  const Author& add(bool outbound, std::optional<std::string> ip = std::nullopt) {
    peers.emplace_back();
    router.add_peer(peers.back().id, outbound, ip, kStart);
    router.set_peer_kind(peers.back().id, PeerKind::V12);
    router.handle_rpc(peers.back().id, subscribe_rpc(kTopic), kStart);
    return peers.back();
  }
  Author self;
  Router router;
  std::deque<Author> peers;
};

// ---- codec ----

TEST(GossipsubRpc, RoundTripsEveryPartAndKeepsMessageBytes) {
  ControlMessage control;
  control.ihave.push_back(ControlIHave{"t", {"a", "b"}});
  control.iwant.push_back(ControlIWant{{"c"}});
  control.graft.push_back(ControlGraft{"t"});
  control.prune.push_back(ControlPrune{"t", {PeerInfo{to_bytes("peer"), to_bytes("record")}}, 60});
  control.idontwant.push_back(ControlIDontWant{{"d"}});
  // Subscriptions and control are encoded first and the message is appended to the same buffer,
  // which is then decoded as one RPC. No length prefix is involved here, unlike in the output that
  // `sent` takes apart.
  Bytes bytes = encode_rpc({SubOpts{true, "t"}, SubOpts{false, "u"}}, control);
  Author author;
  const Bytes message = encode_message(signed_message(author, "hello"));
  append_message_rpc(bytes, message);

  auto rpc = decode_rpc(bytes);
  ASSERT_TRUE(rpc) << rpc.error();
  ASSERT_EQ(rpc->subscriptions.size(), 2u);
  EXPECT_TRUE(rpc->subscriptions[0].subscribe);
  EXPECT_FALSE(rpc->subscriptions[1].subscribe);
  ASSERT_EQ(rpc->messages.size(), 1u);
  // The raw bytes must be identical to what was encoded, which asks for more than equal fields
  // after decoding.
  EXPECT_EQ(*rpc->messages[0].raw, message);
  EXPECT_EQ(as_text(*rpc->messages[0].message.data), "hello");
  ASSERT_TRUE(rpc->control);
  EXPECT_EQ(rpc->control->ihave[0].message_ids, (std::vector<MessageId>{"a", "b"}));
  EXPECT_EQ(rpc->control->prune[0].backoff_seconds, 60u);
  EXPECT_EQ(rpc->control->prune[0].peers[0].signed_peer_record, to_bytes("record"));
  EXPECT_EQ(rpc->control->idontwant[0].message_ids, (std::vector<MessageId>{"d"}));
}

TEST(GossipsubRpc, RefusesMalformedInputAndCapsCounts) {
  const std::vector<Bytes> malformed = {
      {0x12, 0x05, 0x01},              // a message field cut short
      {0x0f, 0x00},                    // wire type 7
      {0x12, 0x02, 0x0a, 0x05},        // a message whose field runs past it
      {0x1a, 0x02, 0x08, 0x01},        // IHAVE as a varint
      {0x1a, 0x04, 0x22, 0x02, 0x18, 0xff},  // PRUNE back-off cut short
  };
  for (const auto& input : malformed) EXPECT_FALSE(decode_rpc(input)) << input.size();

  ControlMessage flood;
  // The ids are all the same on purpose: the cap counts entries as they come, without merging
  // repeats. Of 6000 the first 5000 are kept and the RPC still decodes, so going over this limit
  // shortens the list and is not an error.
  flood.iwant.push_back(ControlIWant{std::vector<MessageId>(6000, "x")});
  DecodeLimits limits;
  limits.max_ids_per_entry = 5000;
  auto rpc = decode_rpc(encode_rpc({}, flood), limits);
  ASSERT_TRUE(rpc);
  EXPECT_EQ(rpc->control->iwant[0].message_ids.size(), 5000u);
}

// ---- validation and delivery ----

TEST(GossipsubRouter, DeliversOnlyValidSignedMessagesAndScoresTheRestDown) {
  Author author;
  Author other;
  struct Case {
    const char* name;
    // A function and not a finished message, so that each case signs and then spoils its own copy
    // when its turn comes.
    std::function<Message()> make;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"valid", [&] { return signed_message(author, "valid"); }, true},
      {"unsigned", [&] { auto m = signed_message(author, "unsigned"); m.signature.reset(); return m; }, false},
      {"no source", [&] { auto m = signed_message(author, "no source"); m.from.reset(); return m; }, false},
      {"no seqno", [&] { auto m = signed_message(author, "no seqno"); m.seqno.reset(); return m; }, false},
      {"short seqno", [&] { Message m = signed_message(author, "x"); m.seqno = Bytes(7, 1); return m; }, false},
      {"forged source", [&] { Message m = signed_message(other, "forged"); m.from = author.id.bytes(); return m; }, false},
      {"other key carried", [&] {
         // `from` is changed after signing, while the key carried is the one that signed. Source
         // and key thus belong to different peers, and bringing a key along must not be enough to
         // speak for someone else.
         Message m = signed_message(other, "carried");
         m.from = author.id.bytes();
         m.key = other.key.public_key().to_protobuf();
         return m;
       }, false},
      {"bit flipped", [&] { Message m = signed_message(author, "flipped"); (*m.signature)[3] ^= 1; return m; }, false},
      {"data changed", [&] { Message m = signed_message(author, "before"); m.data = to_bytes("after"); return m; }, false},
      {"no topic", [&] { Message m = signed_message(author, "no topic"); m.topic.reset(); return m; }, false},
  };
  for (const auto& c : cases) {
    // A new router for each case: otherwise penalties from one case would still weigh on the score
    // read in the next.
    Fixture fixture(1);
    const PeerId& source = fixture.peers[0].id;
    fixture.router.handle_rpc(source, publish_rpc({c.make()}), kStart);
    const auto deliveries = fixture.router.take_deliveries();
    EXPECT_EQ(deliveries.size(), c.delivered ? 1u : 0u) << c.name;
    if (c.delivered) {
      EXPECT_EQ(deliveries[0].propagation_source, source);
      EXPECT_GE(fixture.router.score(source, kStart), 0.0);
    } else {
      EXPECT_EQ(fixture.router.take_rejections().size(), 1u) << c.name;
      // For a message without a topic the test asks for the rejection alone and makes no claim
      // about the score.
      if (std::string(c.name) != "no topic") {
        EXPECT_LT(fixture.router.score(source, kStart), 0.0) << c.name;
      }
    }
  }
}

TEST(GossipsubRouter, SameDataFromTwoPublishersIsOneMessageAndAnInvalidCopyBlocksNothing) {
  Fixture fixture(2);
  Author first;
  Author second;
  // A forged copy first: rejected, and it does not make the genuine message a "duplicate".
  Message forged = signed_message(second, "mission");
  forged.from = first.id.bytes();
  fixture.router.handle_rpc(fixture.peers[0].id, publish_rpc({forged}), kStart);
  fixture.router.handle_rpc(fixture.peers[0].id, publish_rpc({signed_message(first, "mission")}), kStart);
  // Another author and another seqno, but the same data and so the same id: this is the copy that
  // counts as a duplicate.
  fixture.router.handle_rpc(fixture.peers[1].id, publish_rpc({signed_message(second, "mission", 9)}), kStart);
  const auto deliveries = fixture.router.take_deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(*deliveries[0].message.from, first.id.bytes());
  // The forged copy also names `first` as its source, so the check on `from` cannot tell it from
  // the genuine one. This counter can: had the forged copy been accepted, both later ones would be
  // duplicates and it would read 2.
  EXPECT_EQ(fixture.router.counters().duplicates, 1u);
}

TEST(GossipsubRouter, ForwardsToTheMeshButNotToTheSourceOrToPeersThatSaidIDontWant) {
  Fixture fixture(3);
  fixture.router.heartbeat(kStart + 1s);  // grafts all three (D = 3)
  ASSERT_EQ(fixture.router.mesh_peers(kTopic).size(), 3u);
  // Clears the GRAFTs of the heartbeat out of the queues before the messages are counted.
  for (const auto& peer : fixture.peers) (void)sent(fixture.router, peer.id);
  Author author;
  const Message message = signed_message(author, std::string(2000, 'x'));
  ControlMessage dont;
  dont.idontwant.push_back(ControlIDontWant{{data_id(message)}});
  // The IDONTWANT has to come before the message: forwarding happens while the message is handled,
  // and a refusal after that would be too late. The id is known in advance because it is the data.
  fixture.router.handle_rpc(fixture.peers[2].id, control_rpc(dont), kStart + 2s);
  fixture.router.handle_rpc(fixture.peers[0].id, publish_rpc({message}), kStart + 2s);

  EXPECT_EQ(count_messages(sent(fixture.router, fixture.peers[0].id)), 0u);
  const auto to_second = sent(fixture.router, fixture.peers[1].id);
  EXPECT_EQ(count_messages(to_second), 1u);
  // A large message also tells the other v1.2 mesh peers we have it.
  bool told = false;
  for (const auto& rpc : to_second) told = told || (rpc.control && !rpc.control->idontwant.empty());
  EXPECT_TRUE(told);
  EXPECT_EQ(count_messages(sent(fixture.router, fixture.peers[2].id)), 0u);
}

// A mesh peer that takes nothing from its queue: hints past the control cap are dropped, and control
// that must not be dropped and does not fit drops the peer (the behaviour closes its connections).
TEST(GossipsubRouter, AControlQueueThatNobodyTakesStaysWithinItsCap) {
  Config config = small_config();
  config.max_control_queue_bytes = 4096;
  Fixture fixture(2, config);
  fixture.router.heartbeat(kStart + 1s);
  ASSERT_EQ(fixture.router.mesh_peers(kTopic).size(), 2u);
  const PeerId& reader = fixture.peers[0].id;
  const PeerId& stalled = fixture.peers[1].id;
  (void)sent(fixture.router, stalled);
  Author author;
  // The running number in front makes each message new, so each one is forwarded and announced. As
  // the id is the data, one IDONTWANT hint carries over 2000 bytes, and no more than two such ids
  // fit under the cap of 4096. The reader's queue is emptied in each round, so the stalled peer's
  // is the one that fills.
  for (int i = 0; i < 400; ++i) {
    fixture.router.handle_rpc(reader, publish_rpc({signed_message(author, std::to_string(i) + std::string(2000, 'x'), static_cast<uint64_t>(i) + 1)}), kStart + 2s);
    EXPECT_LE(fixture.router.queued_control_bytes(stalled), 4096u);
    (void)sent(fixture.router, reader);
  }
  EXPECT_GT(fixture.router.counters().dropped_control, 0u);
  // Dropping hints is not a reason to drop the peer: after 400 messages it is still connected.
  EXPECT_TRUE(fixture.router.take_disconnects().empty());

  // Our subscriptions cannot be dropped: once they no longer fit, the peer is, and its queue freed.
  for (int i = 0; i < 400 && fixture.router.counters().dropped_peers == 0; ++i) {
    // Each new topic has to be announced to both peers. Nobody reads either queue in this loop,
    // but the reader's starts out empty while the stalled peer's still holds hints, so the stalled
    // one runs out of room first and the loop ends with that first drop.
    fixture.router.subscribe("topic " + std::to_string(i), kStart + 3s);
    EXPECT_LE(fixture.router.queued_control_bytes(stalled), 4096u);
  }
  EXPECT_EQ(fixture.router.take_disconnects(), std::vector<PeerId>{stalled});
  EXPECT_EQ(fixture.router.counters().dropped_peers, 1u);
  EXPECT_EQ(fixture.router.queued_control_bytes(stalled), 0u);
}

TEST(GossipsubRouter, IgnoresMessagesAndControlForTopicsItIsNotIn) {
  Fixture fixture(1);
  Author author;
  fixture.router.handle_rpc(fixture.peers[0].id, publish_rpc({signed_message(author, "elsewhere", 1, "other")}), kStart);
  ControlMessage control;
  control.graft.push_back(ControlGraft{"other"});
  for (int i = 0; i < 100; ++i) control.prune.push_back(ControlPrune{"other-" + std::to_string(i), {}, 3600});
  fixture.router.handle_rpc(fixture.peers[0].id, control_rpc(control), kStart);
  EXPECT_TRUE(fixture.router.take_deliveries().empty());
  EXPECT_TRUE(sent(fixture.router, fixture.peers[0].id).empty());  // not even a PRUNE
  EXPECT_TRUE(fixture.router.mesh_peers("other").empty());
  // No back-off is kept for topics we are not in.
  EXPECT_FALSE(fixture.router.is_backing_off("other-7", fixture.peers[0].id, kStart + 1s));
  // One GRAFT and 100 PRUNEs. The message for the other topic is left out of this count, since it
  // is not control.
  EXPECT_EQ(fixture.router.counters().ignored_control, 101u);
}

TEST(GossipsubRouter, APeersSubscriptionsAreBoundedInCountAndNameLength) {
  Config config = small_config();
  config.max_topics_per_peer = 4;
  config.max_topic_bytes = 16;
  Fixture fixture(1, config);  // already in kTopic: one of its four
  const PeerId& peer = fixture.peers[0].id;
  Rpc rpc;
  // One byte over the limit of 16, and placed first: if a refused name used up a place, fewer of
  // the topics after it would fit.
  rpc.subscriptions.push_back(SubOpts{true, std::string(17, 'x')});
  for (int i = 0; i < 10; ++i) rpc.subscriptions.push_back(SubOpts{true, "t" + std::to_string(i)});
  fixture.router.handle_rpc(peer, rpc, kStart);
  EXPECT_TRUE(fixture.router.topic_peers(std::string(17, 'x')).empty());
  size_t kept = 0;
  for (int i = 0; i < 10; ++i) kept += fixture.router.topic_peers("t" + std::to_string(i)).size();
  // Four places less the one held by kTopic leaves three of the ten topics.
  EXPECT_EQ(kept, 3u);
  // Leaving a topic makes room for another.
  fixture.router.handle_rpc(peer, Rpc{{SubOpts{false, "t0"}, SubOpts{true, "t9"}}}, kStart);
  // Both changes came in one RPC with the leave first, so the place of t0 was free by the time t9
  // was looked at. Entries are applied in order.
  EXPECT_EQ(fixture.router.topic_peers("t9").size(), 1u);
}

// ---- mesh, back-off and scores ----

TEST(GossipsubRouter, GraftDuringBackoffIsPrunedAgainAndPenalised) {
  Fixture fixture(1);
  const PeerId& peer = fixture.peers[0].id;
  ControlMessage graft;
  graft.graft.push_back(ControlGraft{kTopic});
  fixture.router.handle_rpc(peer, control_rpc(graft), kStart);
  EXPECT_EQ(fixture.router.mesh_peers(kTopic).size(), 1u);

  ControlMessage prune;
  prune.prune.push_back(ControlPrune{kTopic, {}, 60});
  // The peer's own PRUNE asks for 60 s, so the back-off runs until 61 s after the start; the check
  // at 30 s falls inside it and so does the GRAFT at 2 s.
  fixture.router.handle_rpc(peer, control_rpc(prune), kStart + 1s);
  EXPECT_TRUE(fixture.router.mesh_peers(kTopic).empty());
  EXPECT_TRUE(fixture.router.is_backing_off(kTopic, peer, kStart + 30s));

  // Grafting back at once: refused with a PRUNE, penalised twice (it came within the flood threshold).
  fixture.router.handle_rpc(peer, control_rpc(graft), kStart + 2s);
  EXPECT_TRUE(fixture.router.mesh_peers(kTopic).empty());
  const auto answer = prunes(sent(fixture.router, peer));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].topic, kTopic);
  EXPECT_EQ(answer[0].backoff_seconds, 60u);
  // The weight of -10 applies to the square of the penalty count: one GRAFT that is penalised
  // twice costs 40, where a single penalty would cost 10.
  EXPECT_DOUBLE_EQ(fixture.router.score(peer, kStart + 2s), -10.0 * 2 * 2);
  // The heartbeat leaves it out while the back-off lasts, and takes it back after.
  fixture.router.heartbeat(kStart + 30s);
  EXPECT_TRUE(fixture.router.mesh_peers(kTopic).empty());
  // Five minutes is far beyond the 60 s counted from either PRUNE, the peer's at 1 s or the
  // router's answer at 2 s.
  fixture.router.heartbeat(kStart + 5min);
  EXPECT_EQ(fixture.router.mesh_peers(kTopic).size(), 1u);
}

TEST(GossipsubRouter, HeartbeatKeepsTheMeshBetweenItsBoundsWithOutboundPeers) {
  Fixture fixture(8);
  // D peers, plus one outbound peer grafted on top when the random pick held none (D_out = 1).
  const auto within_bounds = [](size_t size) { return size >= 3u && size <= 4u; };
  fixture.router.heartbeat(kStart + 1s);
  EXPECT_PRED1(within_bounds, fixture.router.mesh_peers(kTopic).size());

  // Every peer grafts us: the mesh overfills past D_hi (inbound grafts stop at D_hi)...
  ControlMessage graft;
  graft.graft.push_back(ControlGraft{kTopic});
  // All eight ask to join. The high mark of 4 stops inbound peers but not outbound ones, so the
  // mesh can grow past it here and the check below sets just a lower bound.
  for (const auto& peer : fixture.peers) fixture.router.handle_rpc(peer.id, control_rpc(graft), kStart + 2s);
  EXPECT_GE(fixture.router.mesh_peers(kTopic).size(), 4u);
  // ...and the heartbeat prunes it back to D, keeping at least one outbound peer (grafting one more when
  // the overfilled mesh held none).
  fixture.router.heartbeat(kStart + 3s);
  const auto mesh = fixture.router.mesh_peers(kTopic);
  EXPECT_PRED1(within_bounds, mesh.size());
  size_t outbound = 0;
  for (size_t i = 0; i < fixture.peers.size(); ++i) {
    // Even indices are the outbound peers, as the fixture added them.
    if (i % 2 == 0 && std::find(mesh.begin(), mesh.end(), fixture.peers[i].id) != mesh.end()) ++outbound;
  }
  EXPECT_GE(outbound, 1u);
  // A peer with a negative score leaves the mesh at the next heartbeat.
  fixture.router.peer_score().add_penalty(mesh[0], 3);
  fixture.router.heartbeat(kStart + 4s);
  // `mesh` still holds the members from before the penalty, so its first entry can be looked up in
  // the new mesh. Three penalties put that peer at -10 × 3 × 3 = -90.
  const auto after = fixture.router.mesh_peers(kTopic);
  EXPECT_EQ(std::find(after.begin(), after.end(), mesh[0]), after.end());
}

TEST(GossipsubRouter, GraylistedPeersAreIgnoredEntirely) {
  Fixture fixture(1);
  const PeerId& peer = fixture.peers[0].id;
  fixture.router.peer_score().add_penalty(peer, 3);  // -90: below the graylist threshold
  Author author;
  // The message itself is valid and for a subscribed topic, so it is the sender's score that keeps
  // it from being delivered.
  fixture.router.handle_rpc(peer, publish_rpc({signed_message(author, "ignored")}), kStart);
  EXPECT_TRUE(fixture.router.take_deliveries().empty());
  EXPECT_EQ(fixture.router.counters().ignored_graylisted, 1u);
}

// ---- gossip ----

TEST(GossipsubRouter, IHaveIsBoundedPerHeartbeatAndBrokenPromisesCost) {
  Config config = small_config();
  config.max_ihave_length = 100;
  config.max_ihave_messages = 2;
  Fixture fixture(1, config);
  const PeerId& peer = fixture.peers[0].id;
  ControlMessage ihave;
  // Five entries of 80 different ids make 400 per RPC. Taken in order, the budget of 100 covers
  // the first entry and 20 ids of the second; the second RPC falls in the same heartbeat and gets
  // nothing more.
  for (int entry = 0; entry < 5; ++entry) {
    std::vector<MessageId> ids;
    for (int i = 0; i < 80; ++i) ids.push_back("id-" + std::to_string(entry) + "-" + std::to_string(i));
    ihave.ihave.push_back(ControlIHave{kTopic, ids});
  }
  fixture.router.handle_rpc(peer, control_rpc(ihave), kStart);
  fixture.router.handle_rpc(peer, control_rpc(ihave), kStart);
  EXPECT_EQ(iwant_ids(sent(fixture.router, peer)).size(), 100u);  // the budget of one heartbeat
  // One promise stands for the request as a whole, not one for each of the 100 ids.
  EXPECT_EQ(fixture.router.pending_promises(), 1u);

  // Nothing arrives: after the follow-up time the advertiser is penalised.
  fixture.router.heartbeat(kStart + 10s);
  EXPECT_LT(fixture.router.score(peer, kStart + 10s), 0.0);
  EXPECT_EQ(fixture.router.pending_promises(), 0u);
  // A new heartbeat, a new budget.
  fixture.router.handle_rpc(peer, control_rpc(ihave), kStart + 11s);
  // The same ids are on offer again. None of them ever arrived, so they are still worth asking
  // for.
  EXPECT_FALSE(iwant_ids(sent(fixture.router, peer)).empty());
}

TEST(GossipsubRouter, IWantFloodsAreServedWithinTheirBudgetAndRetransmissionCap) {
  Config config = small_config();
  config.max_iwant_ids = 50;
  Fixture fixture(2, config);
  Author author;
  const Message message = signed_message(author, "cached");
  fixture.router.handle_rpc(fixture.peers[0].id, publish_rpc({message}), kStart);
  (void)sent(fixture.router, fixture.peers[1].id);
  ControlMessage iwant;
  std::vector<MessageId> ids(1000, "unknown");
  // Four requests for the one cached message, at the front so that they fall within the budget of
  // 50 ids. The limit of three answers below therefore comes from the retransmission cap and not
  // from the budget.
  ids[0] = data_id(message);
  ids[1] = data_id(message);
  ids[2] = data_id(message);
  ids[3] = data_id(message);
  iwant.iwant.push_back(ControlIWant{ids});
  fixture.router.handle_rpc(fixture.peers[1].id, control_rpc(iwant), kStart);
  EXPECT_EQ(count_messages(sent(fixture.router, fixture.peers[1].id)), 3u);  // gossip_retransmission
  EXPECT_GT(fixture.router.counters().ignored_control, 0u);
}

TEST(GossipsubRouter, EmitsIHaveToNonMeshPeersAtTheHeartbeat) {
  Fixture fixture(6);
  fixture.router.heartbeat(kStart + 1s);
  for (const auto& peer : fixture.peers) (void)sent(fixture.router, peer.id);
  Author author;
  // Published between two heartbeats: mesh peers are sent the message itself now, and the next
  // heartbeat advertises its id to peers outside the mesh.
  fixture.router.handle_rpc(fixture.peers[0].id, publish_rpc({signed_message(author, "news")}), kStart + 2s);
  fixture.router.heartbeat(kStart + 3s);
  const auto mesh = fixture.router.mesh_peers(kTopic);
  size_t advertised = 0;
  for (const auto& peer : fixture.peers) {
    bool in_mesh = std::find(mesh.begin(), mesh.end(), peer.id) != mesh.end();
    for (const auto& rpc : sent(fixture.router, peer.id)) {
      if (!rpc.control || rpc.control->ihave.empty()) continue;
      EXPECT_FALSE(in_mesh);
      EXPECT_EQ(rpc.control->ihave[0].message_ids, std::vector<MessageId>{"news"});
      ++advertised;
    }
  }
  // Every non-mesh peer, up to D_lazy = 3 (the mesh holds D = 3, or 4 when an outbound peer was added).
  EXPECT_EQ(advertised, std::min<size_t>(3u, fixture.peers.size() - mesh.size()));
}

TEST(GossipsubRouter, PeerExchangeIsTakenOnlyFromWellScoredPeersWithSignedRecords) {
  Fixture fixture(1);
  const PeerId& pruner = fixture.peers[0].id;
  Author offered;
  PeerRecord record{offered.id, 1, {*Multiaddr::parse("/ip4/127.0.0.1/tcp/4001")}};
  ControlMessage prune;
  // Both entries carry the same validly signed record. The first names the peer that signed it,
  // the second an unrelated peer, so only the comparison of the two ids can tell them apart.
  prune.prune.push_back(ControlPrune{kTopic, {PeerInfo{offered.id.bytes(), seal_peer_record(record, offered.key)},
                                              PeerInfo{Author{}.id.bytes(), seal_peer_record(record, offered.key)}}, 60});
  fixture.router.handle_rpc(pruner, control_rpc(prune), kStart);
  EXPECT_TRUE(fixture.router.take_dial_requests().empty());  // score 0: below the accept threshold

  fixture.router.peer_score().set_application_score(pruner, 50);
  // The identical PRUNE again: the pruner's score is what has changed, so a dial request now is
  // due to that.
  fixture.router.handle_rpc(pruner, control_rpc(prune), kStart);
  const auto dials = fixture.router.take_dial_requests();
  ASSERT_EQ(dials.size(), 1u);  // the record naming another peer is not taken
  EXPECT_EQ(dials[0].peer, offered.id);
  EXPECT_EQ(dials[0].addresses[0].to_string(), "/ip4/127.0.0.1/tcp/4001");
}

// ---- caches and scores ----

TEST(GossipsubCaches, SeenAndMessageCachesStayWithinTheirBounds) {
  SeenCache seen(2min, 3);
  // Room for three: after five inserts 2, 3 and 4 are left. That is why "4" is refused below as
  // already seen, while "0" counts as new again.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(seen.insert(std::to_string(i), kStart));
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen.insert("4", kStart));
  EXPECT_TRUE(seen.insert("0", kStart));  // the oldest went first
  seen.expire(kStart + 3min);
  EXPECT_EQ(seen.size(), 0u);

  // Entries live for 3 windows and are advertised during the newest 2, with 1000 bytes as the cap
  // on what is stored. Each `shift` starts a new window.
  MessageCache cache(3, 2, 100, 1000);
  cache.put("a", "t", std::make_shared<const Bytes>(600, 0));
  cache.put("b", "t", std::make_shared<const Bytes>(600, 0));  // over the byte cap: "a" goes
  EXPECT_FALSE(cache.contains("a"));
  cache.shift();
  cache.put("c", "t", std::make_shared<const Bytes>(10, 0));
  // "c" is in the current window and "b" in the one before, so both are advertised, the newest
  // first.
  EXPECT_EQ(cache.gossip_ids("t"), (std::vector<MessageId>{"c", "b"}));
  cache.shift();
  cache.shift();
  EXPECT_EQ(cache.gossip_ids("t"), std::vector<MessageId>{});
  // Two shifts on, "c" is in its third window: too old to advertise but still held, so a peer that
  // heard of it late can get it. The next shift removes it.
  EXPECT_TRUE(cache.contains("c"));
  cache.shift();
  EXPECT_FALSE(cache.contains("c"));
}

TEST(GossipsubScore, ColocationAndBehaviourPenaltiesFollowTheFormulasAndDecay) {
  ScoreParams params;
  params.ip_colocation_factor_threshold = 2;
  PeerScore score(params);
  std::vector<Author> peers(4);
  for (const auto& peer : peers) {
    score.add_peer(peer.id);
    score.add_ip(peer.id, "10.0.0.1");
  }
  // Four peers share the address and the threshold is 2, so the excess is 2; squared and weighted
  // by -5 that gives -20 for each of them.
  EXPECT_DOUBLE_EQ(score.score(peers[0].id, kStart), -5.0 * 2 * 2);
  score.add_penalty(peers[1].id, 2);
  // The address part stays at -20 and two penalties add -10 × 2 × 2 = -40, for a total of -60.
  EXPECT_DOUBLE_EQ(score.score(peers[1].id, kStart), -20.0 - 10.0 * 4);
  score.refresh(kStart);
  score.refresh(kStart + 1s);  // one decay step
  // The decay works on the penalty count before it is squared: 2 becomes 1.852, its square is
  // about 3.43, and the score is about -54.3. The address part does not decay.
  EXPECT_NEAR(score.score(peers[1].id, kStart + 1s), -20.0 - 10.0 * (2 * 0.926) * (2 * 0.926), 1e-9);
  // Leaving keeps the record for a while; an unknown peer scores zero.
  score.remove_peer(peers[1].id, kStart + 1s);
  // A peer that leaves keeps its bad score, so it cannot shed it by reconnecting. Two hours later
  // the record is gone.
  EXPECT_LT(score.score(peers[1].id, kStart + 1s), 0.0);
  score.refresh(kStart + 2h);
  EXPECT_DOUBLE_EQ(score.score(peers[1].id, kStart + 2h), 0.0);
}

// ---- on the swarm ----

TEST(GossipsubSwarm, ThreePeersInALineFormAMeshAndTheMiddleForwards) {
  using p2p::testing::NodeOptions;
  using p2p::testing::TestNode;
  NodeOptions options;
  options.gossipsub.emplace();
  // This test runs on real time, so a short heartbeat keeps the wait for the mesh short.
  options.gossipsub->heartbeat_interval = 100ms;
  options.gossipsub->heartbeat_initial_delay = 100ms;
  TestNode left(options);
  TestNode middle(options);
  TestNode right(options);
  for (TestNode* node : {&left, &middle, &right}) node->call([&] { node->gossipsub().subscribe(kTopic); });
  const Multiaddr address = middle.listen("/ip4/127.0.0.1/tcp/0");
  for (TestNode* node : {&left, &right}) {
    // Both ends dial the middle and not each other, so what left publishes can reach right only
    // through the middle.
    ASSERT_TRUE(node->call([&] { return node->swarm().dial(address.with_peer_id(middle.id())); }));
  }
  // Both ends in the middle's mesh.
  for (TestNode* end : {&left, &right}) {
    end->behaviour_event<Subscribed>([&](const Subscribed& s) { return s.peer == middle.id(); });
  }
  // Publishing has to wait for this: the middle forwards to its mesh, and right must be in it when
  // the message comes through.
  middle.wait_until([&] { return middle.gossipsub().router().mesh_peers(kTopic).size() == 2; });
  auto published = left.call([&] { return left.gossipsub().publish(kTopic, as_bytes("across")); });
  ASSERT_TRUE(published) << published.error();
  auto arrived = right.behaviour_event<MessageReceived>([](const MessageReceived& m) {
    return m.message.data && as_text(*m.message.data) == "across";
  });
  ASSERT_TRUE(arrived);
  // The propagation source is the neighbour that passed the message on, while `from` still names
  // its author.
  EXPECT_EQ(arrived->propagation_source, middle.id());
  EXPECT_EQ(*arrived->message.from, left.id().bytes());
}

}  // namespace
}  // namespace p2p::gossipsub
