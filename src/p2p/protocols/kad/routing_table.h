#pragma once
// Kademlia keys, XOR distance and the k-bucket routing table. A key is the SHA-256 of its bytes (a
// peer id's multihash for peers); bucket i holds the peers whose distance to us has its highest set
// bit at position i. A full bucket makes room only by dropping a peer we are no longer connected to.
#include <array>
#include <chrono>
#include <compare>
#include <optional>
#include <vector>

#include "p2p/crypto/peer_id.h"
#include "p2p/multiaddr/multiaddr.h"

namespace p2p::kad {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using KeyHash = std::array<uint8_t, 32>;

struct Distance {
  KeyHash bits{};
  friend auto operator<=>(const Distance&, const Distance&) = default;
  // Index of the highest set bit (0..255); nothing for distance zero.
  std::optional<size_t> bucket() const;
};

class Key {
 public:
  static Key of(ByteView preimage);
  static Key of_peer(const PeerId& peer) { return of(peer.bytes()); }
  const KeyHash& hash() const { return hash_; }
  const Bytes& preimage() const { return preimage_; }
  Distance distance(const Key& other) const;
  friend bool operator==(const Key& a, const Key& b) { return a.hash_ == b.hash_; }

 private:
  KeyHash hash_{};
  Bytes preimage_;
};

struct Entry {
  PeerId peer;
  std::vector<Multiaddr> addresses;
  bool connected = false;
  TimePoint last_seen{};
};

class RoutingTable {
 public:
  enum class Update { Inserted, Updated, BucketFull, Local };

  RoutingTable(const PeerId& local, size_t k, size_t max_addresses = 16);

  // Adds the peer or refreshes it (its addresses are merged, newest first).
  Update update(const PeerId& peer, const std::vector<Multiaddr>& addresses, bool connected, TimePoint now);
  void set_connected(const PeerId& peer, bool connected, TimePoint now);
  bool remove(const PeerId& peer);
  const Entry* find(const PeerId& peer) const;
  // Up to `count` entries, closest to `target` first.
  std::vector<Entry> closest(const Key& target, size_t count) const;
  size_t size() const;
  // Indexes of the buckets that hold peers.
  std::vector<size_t> occupied_buckets() const;
  const Key& local_key() const { return local_; }

 private:
  Key local_;
  size_t k_;
  size_t max_addresses_;
  std::array<std::vector<Entry>, 256> buckets_;
};

// A random peer id whose key falls in bucket `bucket` of `local`, when one is found in `attempts`.
std::optional<PeerId> random_peer_in_bucket(const Key& local, size_t bucket, size_t attempts);
PeerId random_peer_id();

}  // namespace p2p::kad
