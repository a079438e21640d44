#pragma once
// The DHT's records kept in memory: values by key (PUT_VALUE / GET_VALUE) and provider records
// (ADD_PROVIDER / GET_PROVIDERS), each expiring after its time to live, all within fixed caps.
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "p2p/base/expected.h"
#include "p2p/protocols/kad/message.h"
#include "p2p/protocols/kad/routing_table.h"

namespace p2p::kad {

struct StoreLimits {
  size_t max_records = 1024;
  size_t max_value_bytes = 65 * 1024;
  size_t max_provided_keys = 1024;
  size_t max_providers_per_key = 20;
  Clock::duration record_ttl = std::chrono::hours(36);
  Clock::duration provider_ttl = std::chrono::hours(48);
};

class MemoryStore {
 public:
  explicit MemoryStore(StoreLimits limits = {}) : limits_(limits) {}

  Expected<void> put(const Record& record, TimePoint now);
  std::optional<Record> get(const Bytes& key, TimePoint now);
  Expected<void> add_provider(const Bytes& key, const KadPeer& provider, TimePoint now);
  std::vector<KadPeer> providers(const Bytes& key, TimePoint now);
  size_t record_count() const { return records_.size(); }

 private:
  struct Stored {
    Record record;
    TimePoint expires;
  };
  struct Provider {
    KadPeer peer;
    TimePoint expires;
  };
  StoreLimits limits_;
  std::map<Bytes, Stored> records_;
  std::map<Bytes, std::vector<Provider>> providers_;
};

}  // namespace p2p::kad
