#pragma once
// The router's memory of messages: the message cache (recent messages in history windows, served to
// IWANT and advertised in IHAVE) and the seen cache (ids recently handled, for duplicate
// suppression). Both are bounded so that a flood costs bounded memory: past a cap the oldest entries
// go first.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "p2p/crypto/peer_id.h"
#include "p2p/protocols/gossipsub/rpc.h"

namespace p2p::gossipsub {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class MessageCache {
 public:
  MessageCache(size_t history_length, size_t history_gossip, size_t max_messages, size_t max_bytes);

  // Adds to the newest window; an id already cached is left as it is.
  void put(const MessageId& id, const TopicId& topic, std::shared_ptr<const Bytes> raw);
  bool contains(const MessageId& id) const { return entries_.contains(id); }
  // The message for `peer`'s IWANT, counting how often this peer asked; nothing past `max_sends`.
  std::shared_ptr<const Bytes> get_for_peer(const MessageId& id, const PeerId& peer, uint32_t max_sends);
  // Ids of `topic` in the newest `history_gossip` windows.
  std::vector<MessageId> gossip_ids(const TopicId& topic) const;
  // Opens a new window and drops the oldest.
  void shift();
  size_t size() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    TopicId topic;
    std::shared_ptr<const Bytes> raw;
    std::map<PeerId, uint32_t> sends;
  };
  void evict_oldest();

  size_t history_gossip_;
  size_t max_messages_;
  size_t max_bytes_;
  size_t bytes_ = 0;
  std::unordered_map<MessageId, Entry> entries_;
  std::deque<std::deque<MessageId>> windows_;  // front is the newest
};

// Ids with the time they were first handled; each expires `ttl` after that.
class SeenCache {
 public:
  SeenCache(std::chrono::steady_clock::duration ttl, size_t max_entries) : ttl_(ttl), max_entries_(max_entries) {}
  // True when `id` is new (and now remembered); false for a duplicate.
  bool insert(const MessageId& id, TimePoint now);
  bool contains(const MessageId& id) const { return entries_.contains(id); }
  void expire(TimePoint now);
  size_t size() const { return entries_.size(); }

 private:
  std::chrono::steady_clock::duration ttl_;
  size_t max_entries_;
  std::unordered_map<MessageId, TimePoint> entries_;
  std::deque<std::pair<MessageId, TimePoint>> order_;
};

}  // namespace p2p::gossipsub
