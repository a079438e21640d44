// Kademlia: keys and the routing table, the lookup state machine, the message codec with garbage
// peer entries, the record store; and swarms on loopback that look each other up, with the mode
// following the confirmed external address.
#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/base/protobuf.h"
#include "p2p/multistream/select.h"
#include "p2p/protocols/kad/kademlia.h"
#include "swarm_harness.h"

namespace p2p::kad {
namespace {

using namespace std::chrono_literals;

// The tables and the store take the current time as an argument, so these tests move the clock by
// adding to this fixed point and never sleep.
const TimePoint kStart = TimePoint{} + 1000s;

std::vector<PeerId> peers(size_t count) {
  std::vector<PeerId> out;
  for (size_t i = 0; i < count; ++i) out.push_back(random_peer_id());
  return out;
}

// A bucket is the index of the highest set bit of the distance, with byte 0 the most significant:
// a 1 in byte 31 gives bucket 0, and 0x80 in byte 0 gives bucket 255. A key's distance to itself
// has no set bit and so no bucket.
TEST(KadKeys, DistanceAndBucketsFollowTheXorMetric) {
  const Key a = Key::of(as_bytes("a"));
  EXPECT_FALSE(a.distance(a).bucket());
  Distance d;
  d.bits[31] = 1;
  EXPECT_EQ(d.bucket(), 0u);
  d.bits[0] = 0x80;
  EXPECT_EQ(d.bucket(), 255u);
  const Key b = Key::of(as_bytes("b"));
  EXPECT_EQ(a.distance(b), b.distance(a));
  const auto local = random_peer_id();
  const Key local_key = Key::of_peer(local);
  // Bucket 250 needs the first five bits to match the local key and the sixth to differ, which one
  // random id in 64 does. The search can come back empty, hence the assertion before the result is
  // used.
  auto in_bucket = random_peer_in_bucket(local_key, 250, 1 << 12);
  ASSERT_TRUE(in_bucket);
  EXPECT_EQ(local_key.distance(Key::of_peer(*in_bucket)).bucket(), 250u);
}

TEST(KadRoutingTable, KeepsConnectedPeersInFullBucketsAndFindsTheClosest) {
  const PeerId local = random_peer_id();
  RoutingTable table(local, 2);
  const Multiaddr address = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  EXPECT_EQ(table.update(local, {address}, true, kStart), RoutingTable::Update::Local);
  // Three peers for one bucket of two.
  std::vector<PeerId> same;
  // Bucket 255 takes ids whose first bit differs from the local key, about half of all ids, so
  // three turn up quickly. An empty search is simply tried again.
  while (same.size() < 3) {
    if (auto peer = random_peer_in_bucket(table.local_key(), 255, 64)) same.push_back(*peer);
  }
  EXPECT_EQ(table.update(same[0], {address}, true, kStart), RoutingTable::Update::Inserted);
  EXPECT_EQ(table.update(same[1], {address}, true, kStart + 1s), RoutingTable::Update::Inserted);
  // Both entries are connected, so neither may be displaced and the newcomer is turned away.
  EXPECT_EQ(table.update(same[2], {address}, true, kStart), RoutingTable::Update::BucketFull);
  // Marking one entry disconnected makes it replaceable: the same newcomer now gets in and same[0]
  // is gone, while same[1] is left connected.
  table.set_connected(same[0], false, kStart + 2s);
  EXPECT_EQ(table.update(same[2], {address.with_peer_id(same[2])}, true, kStart + 3s), RoutingTable::Update::Inserted);
  EXPECT_EQ(table.find(same[0]), nullptr);
  EXPECT_EQ(table.find(same[2])->addresses, std::vector<Multiaddr>{address});  // stored without /p2p/

  RoutingTable big(local, 20);
  const auto all = peers(200);
  // Many of these inserts are refused: around 100 of the 200 ids fall into bucket 255, which holds
  // 20. The expected list is therefore built from the peers the table really kept, not from all of
  // them.
  for (const auto& peer : all) (void)big.update(peer, {address}, true, kStart);
  const Key target = Key::of(as_bytes("target"));
  auto expected = std::vector<PeerId>();
  for (const auto& peer : all) {
    if (big.find(peer) != nullptr) expected.push_back(peer);
  }
  // A plain sort of every kept peer by XOR distance is the reference that closest() has to match,
  // order included.
  std::sort(expected.begin(), expected.end(), [&](const PeerId& x, const PeerId& y) {
    return target.distance(Key::of_peer(x)) < target.distance(Key::of_peer(y));
  });
  // This relies on at least 20 peers having been kept. The two farthest buckets alone, with about
  // 100 and 50 candidates for 20 places each, provide more than that.
  expected.resize(20);
  std::vector<PeerId> closest;
  for (const auto& entry : big.closest(target, 20)) closest.push_back(entry.peer);
  EXPECT_EQ(closest, expected);
}

TEST(KadQuery, AsksAlphaAtATimeAndEndsWhenTheKClosestAnswered) {
  const Key target = Key::of(as_bytes("target"));
  auto everyone = peers(40);
  // After this sort an index is a rank: everyone[0] is the closest to the target and everyone[39]
  // the farthest.
  std::sort(everyone.begin(), everyone.end(), [&](const PeerId& x, const PeerId& y) {
    return target.distance(Key::of_peer(x)) < target.distance(Key::of_peer(y));
  });
  // Seeded with the farthest ten; every answer names everyone.
  ClosestPeersQuery query(target, std::vector<PeerId>(everyone.end() - 10, everyone.end()), 5, 3, 100);
  size_t asked = 0;
  while (!query.finished()) {
    auto next = query.next();
    ASSERT_LE(query.in_flight(), 3u);
    // Every peer handed out is answered before the next round, so nothing is in flight here. An
    // unfinished query with no one to ask would loop forever, and this assertion stops it.
    ASSERT_FALSE(next.empty());
    for (const auto& peer : next) {
      ++asked;
      // One of the closest always fails; it is passed over.
      if (peer == everyone[1]) {
        query.on_failure(peer);
      } else {
        query.on_success(peer, everyone);
      }
    }
  }
  auto result = query.result();
  // Five results are wanted. Rank 1 failed, so rank 5 moves up to fill the fifth place.
  std::vector<PeerId> expected{everyone[0], everyone[2], everyone[3], everyone[4], everyone[5]};
  EXPECT_EQ(result, expected);
  // The query has to stop once the closest have answered; reaching 40 would mean it had asked
  // everyone.
  EXPECT_LT(asked, 40u);
}

TEST(KadQuery, BoundsItsCandidatesAndEndsWhenNobodyIsLeft) {
  const Key target = Key::of(as_bytes("t"));
  ClosestPeersQuery query(target, peers(1), 20, 3, 30);
  auto first = query.next();
  ASSERT_EQ(first.size(), 1u);
  // One answer names 500 peers, far above the limit of 30, so the query must discard most of them.
  query.on_success(first[0], peers(500));
  size_t rounds = 0;
  // The round limit turns a query that never finishes into a failed expectation instead of a hung
  // test.
  while (!query.finished() && rounds++ < 1000) {
    for (const auto& peer : query.next()) query.on_failure(peer);
  }
  EXPECT_TRUE(query.finished());
  // Peers that failed are left out, so the result may be shorter than the 20 asked for: here it is
  // the single peer that answered.
  EXPECT_EQ(query.result(), std::vector<PeerId>{first[0]});
  EXPECT_LE(rounds, 40u);  // never more than the 30 kept candidates to try
}

TEST(KadMessage, RoundTripsAndDropsUnusablePeerEntries) {
  KadMessage message;
  message.type = MessageType::GetValue;
  message.key = to_bytes("key");
  message.record = Record{to_bytes("key"), to_bytes("value"), "2024-01-01T00:00:00Z"};
  message.closer_peers.push_back(KadPeer{random_peer_id(), {*Multiaddr::parse("/ip4/127.0.0.1/tcp/4001")}, ConnectionType::Connected});
  auto decoded = decode_message(encode_message(message));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->type, MessageType::GetValue);
  EXPECT_EQ(decoded->record->value, to_bytes("value"));
  EXPECT_EQ(decoded->closer_peers[0].id, message.closer_peers[0].id);
  EXPECT_EQ(decoded->closer_peers[0].connection, ConnectionType::Connected);

  // A bad id drops the entry; bad addresses drop the address; the rest stands.
  protobuf::Writer bad_peer;
  // Within a peer entry, field 1 carries the id and field 2 an address. The entries themselves go
  // into field 8 of the message.
  bad_peer.bytes_field(1, to_bytes("not a peer id"));
  protobuf::Writer bad_address;
  bad_address.bytes_field(1, random_peer_id().bytes());
  bad_address.bytes_field(2, Bytes{0xff, 0xff, 0xff});
  protobuf::Writer writer;
  writer.varint_field(1, 4);
  writer.bytes_field(8, bad_peer.bytes());
  writer.bytes_field(8, bad_address.bytes());
  // With the one above, this makes 101 entries with a usable id, of which 64 are kept. They all
  // repeat one id, so the count also shows that decoding does not merge duplicates.
  for (int i = 0; i < 100; ++i) writer.bytes_field(8, bad_address.bytes());
  auto garbage = decode_message(writer.bytes());
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->closer_peers.size(), 64u);  // capped
  // The entry with the bad id came first on the wire but was dropped, so index 0 is the first
  // entry that lost only its address.
  EXPECT_TRUE(garbage->closer_peers[0].addresses.empty());

  const std::vector<Bytes> malformed = {{0x08, 0x09}, {0x08}, {0x12, 0x05, 0x01}, {0x42, 0x03, 0x0a, 0x05, 0x00}, {0x0a, 0x00}};
  // Each of these must fail as a whole, unlike the unusable entries above, which cost only
  // themselves.
  for (const auto& input : malformed) EXPECT_FALSE(decode_message(input));
}

TEST(KadRecordStore, HoldsRecordsAndProvidersWithinLimitsUntilTheyExpire) {
  StoreLimits limits;
  limits.max_records = 2;
  limits.max_value_bytes = 8;
  limits.max_providers_per_key = 1;
  MemoryStore store(limits);
  EXPECT_TRUE(store.put(Record{to_bytes("a"), to_bytes("1"), {}}, kStart));
  // Nine bytes exceed the limit of eight. The refused record takes no place, so "b" can still be
  // stored on the next line as the second of two.
  EXPECT_FALSE(store.put(Record{to_bytes("b"), Bytes(9, 0), {}}, kStart));
  EXPECT_TRUE(store.put(Record{to_bytes("b"), to_bytes("2"), {}}, kStart));
  EXPECT_FALSE(store.put(Record{to_bytes("c"), to_bytes("3"), {}}, kStart));
  EXPECT_EQ(store.get(to_bytes("a"), kStart)->value, to_bytes("1"));
  EXPECT_FALSE(store.get(to_bytes("a"), kStart + 37h));
  // The store was full with "a" and "b", but both have expired by now, and expired records must
  // not block a new one.
  EXPECT_TRUE(store.put(Record{to_bytes("c"), to_bytes("3"), {}}, kStart + 37h));

  const KadPeer first{random_peer_id(), {}, ConnectionType::NotConnected};
  const KadPeer second{random_peer_id(), {}, ConnectionType::NotConnected};
  EXPECT_TRUE(store.add_provider(to_bytes("k"), first, kStart));
  // With room for one provider per key, the one already there stays and the second is refused.
  EXPECT_FALSE(store.add_provider(to_bytes("k"), second, kStart));
  EXPECT_EQ(store.providers(to_bytes("k"), kStart).size(), 1u);
  EXPECT_TRUE(store.providers(to_bytes("k"), kStart + 49h).empty());
}

// ---- on the swarm ----

using p2p::testing::NodeOptions;
using p2p::testing::TestNode;

// A given mode is fixed for the node. With nullopt the node starts as a client and follows its
// external address.
NodeOptions kad_options(std::optional<Mode> mode) {
  NodeOptions options;
  options.kad.emplace();
  options.kad->mode = mode;
  options.kad->bootstrap_delay = 50ms;
  return options;
}

// Run on the node's own thread (inside wait_until or call).
std::vector<PeerId> table_of(TestNode& node) {
  std::vector<PeerId> ids;
  const auto& table = node.kad().routing_table();
  // The limit of 1000 is far above the number of nodes in these tests, so asking for the closest
  // entries lists the whole table.
  for (const auto& entry : table.closest(table.local_key(), 1000)) ids.push_back(entry.peer);
  return ids;
}

bool has(const std::vector<PeerId>& ids, const PeerId& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

TEST(KadSwarm, ServersFillTablesThroughIdentifyAndALookupFindsAPeerNeverDialled) {
  std::vector<std::unique_ptr<TestNode>> servers;
  std::vector<Multiaddr> addresses;
  for (int i = 0; i < 5; ++i) {
    servers.push_back(std::make_unique<TestNode>(kad_options(Mode::Server)));
    addresses.push_back(servers.back()->listen("/ip4/127.0.0.1/tcp/0").with_peer_id(servers.back()->id()));
    // Each server dials the one before it, forming the chain 0-1-2-3-4. The address dialled is
    // already known because that server was set up in the previous pass.
    if (i > 0) ASSERT_TRUE(servers[static_cast<size_t>(i)]->call([&] { return servers[static_cast<size_t>(i)]->swarm().dial(addresses[static_cast<size_t>(i - 1)]); }));
  }
  // The chain is in place (each server in its neighbours' tables) before the lookup walks it.
  for (size_t i = 1; i < servers.size(); ++i) {
    // Both ends are awaited because each fills its own table. If a link were missing in the
    // forward direction, the lookup could not get from server 0 to server 4.
    servers[i]->behaviour_event<RoutingUpdated>([&](const RoutingUpdated& u) { return u.peer == servers[i - 1]->id(); });
    servers[i - 1]->behaviour_event<RoutingUpdated>([&](const RoutingUpdated& u) { return u.peer == servers[i]->id(); });
  }
  // A client that dials only the first server.
  TestNode client(kad_options(std::nullopt));
  ASSERT_TRUE(client.call([&] { return client.swarm().dial(addresses[0]); }));
  client.behaviour_event<RoutingUpdated>([&](const RoutingUpdated& u) { return u.peer == servers[0]->id(); });
  EXPECT_EQ(client.call([&] { return client.kad().mode(); }), Mode::Client);

  // The call only starts the lookup and returns its id; the outcome arrives later in the
  // QueryFinished event with that id.
  auto query = client.call([&] { return client.kad().find_closest_peers(servers[4]->id().bytes()); });
  ASSERT_TRUE(query) << query.error();
  auto finished = client.behaviour_event<QueryFinished>([&](const QueryFinished& q) { return q.id == *query; }, 60s);
  ASSERT_TRUE(finished);
  ASSERT_FALSE(finished->closest.empty());
  // The lookup key is server 4's own id, so its distance is zero and it must come first.
  EXPECT_EQ(finished->closest[0].id, servers[4]->id());
  EXPECT_FALSE(finished->timed_out);
  // Peers that answered went into the client's table; the client is in nobody's.
  client.wait_until([&] { return has(table_of(client), servers[4]->id()); });
  for (auto& server : servers) EXPECT_FALSE(server->call([&] { return has(table_of(*server), client.id()); }));
}

TEST(KadSwarm, ModeFollowsTheExternalAddressAndClientsRefuseRequests) {
  TestNode node(kad_options(std::nullopt));
  TestNode asker(kad_options(Mode::Server));
  const Multiaddr address = node.listen("/ip4/127.0.0.1/tcp/0");
  const auto connection = asker.call([&] { return asker.swarm().dial(address.with_peer_id(node.id())); });
  ASSERT_TRUE(connection);
  // Dialling returns before the connection is up, and streams can be opened on it only afterwards.
  asker.wait_for([](const SwarmEvent& e) { return std::holds_alternative<ConnectionEstablished>(e); });
  // Both ways of asking: negotiated first, and lazily (the proposal goes out with the request, as
  // lookups send it; the refusal must still fail the request).
  const std::string protocol(kProtocol);
  // Any exception counts as a refusal, so false says that the request failed, not why.
  auto ask_one = [&](bool lazy) -> bool {
    TestNode* from = &asker;
    const ConnectionId id = *connection;
    try {
      return asker.run<bool>([from, id, protocol, lazy]() -> Task<bool> {
        if (!lazy) {
          std::vector<std::string> protocols(1, protocol);
          // Opening the stream completes only if the protocol was agreed, so the stream itself is
          // not needed and is dropped at once.
          co_await from->swarm().open_stream(id, std::move(protocols));
          co_return true;
        }
        // This stream is handed over before the peer has agreed to anything. The proposal has to
        // be written by hand, and a refusal shows only when the answer is read in the confirm
        // step.
        auto stream = co_await from->swarm().open_lazy_stream(id, protocol);
        const Bytes proposal = multistream::lazy_proposal(protocol);
        co_await stream->write(proposal);
        co_await multistream::confirm_lazy_outbound(*stream, protocol);
        co_return true;
      });
    } catch (const std::exception&) {
      return false;
    }
  };
  // Asks both ways, requires the same outcome from each, and returns it.
  auto ask = [&]() -> bool {
    const bool negotiated = ask_one(false);
    EXPECT_EQ(ask_one(true), negotiated) << "the two ways of asking disagree";
    return negotiated;
  };
  EXPECT_FALSE(ask());
  const auto protocols = node.call([&] { return node.swarm().protocols(); });
  // A client does not list the protocol either, so peers that read the list will not take it for a
  // server.
  EXPECT_EQ(std::find(protocols.begin(), protocols.end(), std::string(kProtocol)), protocols.end());

  // Nothing listens on this port in the test: the mode depends on the address being registered,
  // not on its being reachable.
  node.call([&] { node.swarm().add_external_address(*Multiaddr::parse("/ip4/127.0.0.1/tcp/4001")); });
  // Waiting for the event ensures that the next request meets the new mode.
  node.behaviour_event<ModeChanged>([](const ModeChanged& m) { return m.mode == Mode::Server; });
  EXPECT_TRUE(ask());
  // The asker learns of the change through identify push and takes the node into its table.
  asker.wait_until([&] { return has(table_of(asker), node.id()); });

  node.call([&] { node.swarm().remove_external_address(*Multiaddr::parse("/ip4/127.0.0.1/tcp/4001")); });
  node.behaviour_event<ModeChanged>([](const ModeChanged& m) { return m.mode == Mode::Client; });
  EXPECT_FALSE(ask());
  // The test closes no connection here, so the asker has to drop the node because it stopped
  // serving, not because it went away.
  asker.wait_until([&] { return !has(table_of(asker), node.id()); });
}

}  // namespace
}  // namespace p2p::kad
