/*
 * Keeps recent messages for peers that ask for them, and recent ids for spotting duplicates. Both
 * caches pair a hash map for look-ups with a queue that remembers age, and each removal must
 * update both, along with the byte count in MessageCache.
 */
#include "p2p/protocols/gossipsub/caches.h"

namespace p2p::gossipsub {

MessageCache::MessageCache(size_t history_length, size_t history_gossip, size_t max_messages, size_t max_bytes)
    : history_gossip_(history_gossip), max_messages_(max_messages), max_bytes_(max_bytes) {
  // At least one window, because put() and shift() use the front and back unchecked.
  windows_.resize(std::max<size_t>(history_length, 1));
}

void MessageCache::put(const MessageId& id, const TopicId& topic, std::shared_ptr<const Bytes> raw) {
  // A repeat neither moves to a newer window nor counts its bytes twice.
  if (entries_.contains(id)) return;
  const size_t size = raw ? raw->size() : 0;
  while (!entries_.empty() && (entries_.size() >= max_messages_ || bytes_ + size > max_bytes_)) evict_oldest();
  bytes_ += size;
  entries_.emplace(id, Entry{topic, std::move(raw), {}});
  windows_.front().push_back(id);
}

void MessageCache::evict_oldest() {
  // Windows run from oldest to newest, and ids within one are in order of arrival, so the first
  // entry found is the oldest.
  for (auto window = windows_.rbegin(); window != windows_.rend(); ++window) {
    while (!window->empty()) {
      const MessageId id = std::move(window->front());
      window->pop_front();
      auto it = entries_.find(id);
      if (it == entries_.end()) continue;
      bytes_ -= it->second.raw ? it->second.raw->size() : 0;
      entries_.erase(it);
      return;
    }
  }
}

std::shared_ptr<const Bytes> MessageCache::get_for_peer(const MessageId& id, const PeerId& peer, uint32_t max_sends) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  // Starts at 0 for a new peer. With max_sends 3, the first three requests are served and the
  // fourth gets null.
  uint32_t& sends = it->second.sends[peer];
  if (sends >= max_sends) return nullptr;
  ++sends;
  return it->second.raw;
}

std::vector<MessageId> MessageCache::gossip_ids(const TopicId& topic) const {
  std::vector<MessageId> ids;
  // With 5 windows and a history_gossip of 3, a message is advertised until the third shift and
  // can be fetched until the fifth.
  const size_t windows = std::min(history_gossip_, windows_.size());
  for (size_t i = 0; i < windows; ++i) {
    for (const auto& id : windows_[i]) {
      auto it = entries_.find(id);
      if (it != entries_.end() && it->second.topic == topic) ids.push_back(id);
    }
  }
  return ids;
}

void MessageCache::shift() {
  for (const auto& id : windows_.back()) {
    auto it = entries_.find(id);
    if (it == entries_.end()) continue;
    bytes_ -= it->second.raw ? it->second.raw->size() : 0;
    entries_.erase(it);
  }
  windows_.pop_back();
  windows_.emplace_front();
}

bool SeenCache::insert(const MessageId& id, TimePoint now) {
  // Expiry comes first, so an id whose time is up counts as new. A duplicate does not extend the
  // original's time.
  expire(now);
  if (!entries_.emplace(id, now).second) return false;
  order_.emplace_back(id, now);
  while (entries_.size() > max_entries_ && !order_.empty()) {
    entries_.erase(order_.front().first);
    order_.pop_front();
  }
  return true;
}

void SeenCache::expire(TimePoint now) {
  // Stops at the first live id, which relies on `now` not going backwards between inserts. With a
  // ttl of 120 s, an id from second 10 goes at second 130.
  while (!order_.empty() && order_.front().second + ttl_ <= now) {
    entries_.erase(order_.front().first);
    order_.pop_front();
  }
}

}  // namespace p2p::gossipsub
