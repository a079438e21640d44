/*
 * Sorts peers into 256 buckets by the XOR distance between the hash of their id and ours, and
 * answers which known peers lie closest to a key. Each operation on a single peer hashes its id,
 * takes the bucket from the distance and searches just that bucket; our own id has distance zero
 * and so no bucket. `closest` instead scans the whole table, because the order around another key
 * does not follow our buckets.
 */
#include "p2p/protocols/kad/routing_table.h"

#include <sodium.h>

#include <algorithm>
#include <bit>

namespace p2p::kad {

// Byte 0 is the most significant, which matches the byte-by-byte comparison of distances. With the
// first byte zero and the second 0x10, there are 8 + 3 leading zero bits, so the bucket is 255 -
// 11 = 244.
std::optional<size_t> Distance::bucket() const {
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == 0) continue;
    const int leading = std::countl_zero(bits[i]);
    return 255 - (i * 8 + static_cast<size_t>(leading));
  }
  return std::nullopt;
}

Key Key::of(ByteView preimage) {
  Key key;
  key.preimage_.assign(preimage.begin(), preimage.end());
  crypto_hash_sha256(key.hash_.data(), preimage.data(), preimage.size());
  return key;
}

Distance Key::distance(const Key& other) const {
  Distance d;
  for (size_t i = 0; i < hash_.size(); ++i) d.bits[i] = static_cast<uint8_t>(hash_[i] ^ other.hash_[i]);
  return d;
}

RoutingTable::RoutingTable(const PeerId& local, size_t k, size_t max_addresses)
    : local_(Key::of_peer(local)), k_(k), max_addresses_(max_addresses) {}

RoutingTable::Update RoutingTable::update(const PeerId& peer, const std::vector<Multiaddr>& addresses, bool connected,
                                          TimePoint now) {
  const Key key = Key::of_peer(peer);
  const auto index = local_.distance(key).bucket();
  if (!index) return Update::Local;
  auto& bucket = buckets_[*index];
  // Addresses from this call come first, without their peer id and without duplicates, then the
  // ones already held, and the tail is cut at the cap. With a cap of 3, an entry holding A, B, C
  // that is updated with D, B ends as D, B, A.
  auto merge = [&](Entry& entry) {
    std::vector<Multiaddr> merged;
    for (const auto& address : addresses) {
      const Multiaddr bare = address.without_peer_id();
      if (std::find(merged.begin(), merged.end(), bare) == merged.end()) merged.push_back(bare);
    }
    for (const auto& address : entry.addresses) {
      if (std::find(merged.begin(), merged.end(), address) == merged.end()) merged.push_back(address);
    }
    if (merged.size() > max_addresses_) merged.resize(max_addresses_);
    entry.addresses = std::move(merged);
    entry.connected = connected;
    entry.last_seen = now;
  };
  for (auto& entry : bucket) {
    if (entry.peer != peer) continue;
    merge(entry);
    return Update::Updated;
  }
  if (bucket.size() >= k_) {
    // Room only at the cost of the longest-unseen disconnected peer.
    auto stale = bucket.end();
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      // Connected peers are passed over. Of disconnected peers last seen at 3 and 9, the one seen
      // at 3 goes; on a tie the earlier in the bucket goes.
      if (!it->connected && (stale == bucket.end() || it->last_seen < stale->last_seen)) stale = it;
    }
    // Also the way out when k is 0: the bucket is empty and there is nobody to drop.
    if (stale == bucket.end()) return Update::BucketFull;
    bucket.erase(stale);
  }
  Entry entry;
  entry.peer = peer;
  merge(entry);
  bucket.push_back(std::move(entry));
  return Update::Inserted;
}

// A peer not in the table is not added. A disconnect refreshes `last_seen` too, so a peer that has
// just left is among the last to be dropped for room.
void RoutingTable::set_connected(const PeerId& peer, bool connected, TimePoint now) {
  const auto index = local_.distance(Key::of_peer(peer)).bucket();
  if (!index) return;
  for (auto& entry : buckets_[*index]) {
    if (entry.peer != peer) continue;
    entry.connected = connected;
    entry.last_seen = now;
  }
}

bool RoutingTable::remove(const PeerId& peer) {
  const auto index = local_.distance(Key::of_peer(peer)).bucket();
  if (!index) return false;
  return std::erase_if(buckets_[*index], [&](const Entry& entry) { return entry.peer == peer; }) > 0;
}

// The pointer leads into the bucket's vector, so it is good only until that bucket next gains or
// loses an entry.
const Entry* RoutingTable::find(const PeerId& peer) const {
  const auto index = local_.distance(Key::of_peer(peer)).bucket();
  if (!index) return nullptr;
  for (const auto& entry : buckets_[*index]) {
    if (entry.peer == peer) return &entry;
  }
  return nullptr;
}

std::vector<Entry> RoutingTable::closest(const Key& target, size_t count) const {
  std::vector<std::pair<Distance, const Entry*>> all;
  for (const auto& bucket : buckets_) {
    for (const auto& entry : bucket) all.emplace_back(target.distance(Key::of_peer(entry.peer)), &entry);
  }
  const size_t take = std::min(count, all.size());
  // Sorts just the first `take` places; the rest stay in no particular order. Sorting pointers
  // avoids moving whole entries with their address lists, and only the chosen ones are copied.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(take), all.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> result;
  for (size_t i = 0; i < take; ++i) result.push_back(*all[i].second);
  return result;
}

size_t RoutingTable::size() const {
  size_t total = 0;
  for (const auto& bucket : buckets_) total += bucket.size();
  return total;
}

std::vector<size_t> RoutingTable::occupied_buckets() const {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    if (!buckets_[i].empty()) indexes.push_back(i);
  }
  return indexes;
}

PeerId random_peer_id() {
  // An identity multihash of a random Ed25519 public key: a well-formed peer id nobody holds.
  Bytes bytes{0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  bytes.resize(bytes.size() + 32);
  // The random part starts after the 6 prefix bytes, for 38 bytes in all. The result is
  // dereferenced without a check, so prefix and length must remain a form that `from_bytes`
  // accepts.
  randombytes_buf(bytes.data() + 6, 32);
  return *PeerId::from_bytes(bytes);
}

// Works by trial: a random key lands in bucket 255 half the time, in 254 a quarter, and in 240
// about once in 65536 tries. Low buckets are therefore practically out of reach and give nothing.
std::optional<PeerId> random_peer_in_bucket(const Key& local, size_t bucket, size_t attempts) {
  for (size_t i = 0; i < attempts; ++i) {
    PeerId candidate = random_peer_id();
    if (local.distance(Key::of_peer(candidate)).bucket() == bucket) return candidate;
  }
  return std::nullopt;
}

}  // namespace p2p::kad
