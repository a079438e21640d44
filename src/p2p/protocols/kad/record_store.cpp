/*
 * Keeps values and provider lists in two capped maps, with an expiry stored beside each item. The
 * caller passes in the time and expired items are swept when something is added or left out when
 * read, so no timer is needed. An item whose expiry equals `now` already counts as expired.
 */
#include "p2p/protocols/kad/record_store.h"

#include <algorithm>

namespace p2p::kad {

Expected<void> MemoryStore::put(const Record& record, TimePoint now) {
  if (record.value.size() > limits_.max_value_bytes) return failure("record value too large");
  // Swept before the cap is checked, so expired records hold no places. A key already stored can
  // be replaced even when the store is full.
  std::erase_if(records_, [now](const auto& entry) { return entry.second.expires <= now; });
  if (!records_.contains(record.key) && records_.size() >= limits_.max_records) return failure("record store full");
  Stored stored{record, now + limits_.record_ttl};
  stored.record.time_received.clear();
  records_[record.key] = std::move(stored);
  return {};
}

std::optional<Record> MemoryStore::get(const Bytes& key, TimePoint now) {
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  if (it->second.expires <= now) {
    records_.erase(it);
    return std::nullopt;
  }
  return it->second.record;
}

Expected<void> MemoryStore::add_provider(const Bytes& key, const KadPeer& provider, TimePoint now) {
  auto it = providers_.find(key);
  // A new key sweeps every list and drops the emptied keys to make room under the key cap; a known
  // key cleans just its own list.
  if (it == providers_.end()) {
    for (auto entry = providers_.begin(); entry != providers_.end();) {
      std::erase_if(entry->second, [now](const Provider& p) { return p.expires <= now; });
      entry = entry->second.empty() ? providers_.erase(entry) : std::next(entry);
    }
    if (providers_.size() >= limits_.max_provided_keys) return failure("provider store full");
    it = providers_.emplace(key, std::vector<Provider>{}).first;
  }
  auto& list = it->second;
  std::erase_if(list, [now](const Provider& p) { return p.expires <= now; });
  for (auto& existing : list) {
    // A provider announced again is renewed in place, so it neither appears twice nor meets the
    // per-key cap.
    if (existing.peer.id != provider.id) continue;
    existing = Provider{provider, now + limits_.provider_ttl};
    return {};
  }
  if (list.size() >= limits_.max_providers_per_key) return failure("too many providers for this key");
  list.push_back(Provider{provider, now + limits_.provider_ttl});
  return {};
}

std::vector<KadPeer> MemoryStore::providers(const Bytes& key, TimePoint now) {
  std::vector<KadPeer> found;
  auto it = providers_.find(key);
  if (it == providers_.end()) return found;
  for (const auto& provider : it->second) {
    if (provider.expires > now) found.push_back(provider.peer);
  }
  return found;
}

}  // namespace p2p::kad
