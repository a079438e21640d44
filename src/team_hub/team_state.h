#pragma once
// The hub's shared record: team name and PIN, shared documents and tasks, the time of the last sync.
// It lives in memory only. One lock guards it; each operation holds it only for its own short work
// (retrievals and snapshots share it, syncs take it alone), so readers always see the state between
// two syncs.
#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "team_hub/shared_records.h"
#include "team_hub/team_search.h"

namespace quorvane::team_hub {

inline constexpr std::string_view kDefaultTeamName = "Quorvane Raro Zerov";

// What the hub holds at most, so that members with the PIN cannot grow it without end. A sync that
// would pass a limit is refused whole; what is stored stays as it was.
struct SharedLimits {
  SharedUsage tasks{10'000, 4u << 20};  // 10,000 tasks, 4 MiB of task text
  SharedUsage docs{1'000, 16u << 20};   // 1,000 documents, 16 MiB of document text
};

struct TeamSummary {
  std::string team_name;
  uint64_t docs_count = 0;
  uint64_t tasks_count = 0;
};

class TeamHubState {
 public:
  // The default state: the default team name, the given PIN, nothing shared, created now.
  explicit TeamHubState(std::string_view default_pin, SharedLimits limits = {});

  // A name or PIN that is blank after trimming keeps the previous value.
  void adopt_identity(std::string_view team_name, std::string_view team_pin);

  // Whether a request presenting `presented` may pass; compared in constant time.
  bool pin_accepts(std::string_view presented) const;

  TeamSummary summary() const;

  // Merges the sent records and stamps the state: {"docs_count", "ok", "tasks_count", "updated_at"};
  // nullopt, the state untouched, when the merge would pass the limits.
  std::optional<JsonMap> sync(SyncReq request);

  // {"matches": [...]}: see search_shared_docs.
  JsonMap search(std::string_view query) const;

  // {"docs", "tasks", "team_name", "updated_at"}.
  JsonMap snapshot() const;

 private:
  using PinDigest = std::array<unsigned char, 32>;
  static PinDigest digest_of(std::string_view pin);
  void set_pin(std::string_view pin);
  // Whether merging `incoming` keeps the tasks within their limits (the lock held).
  bool tasks_fit(const std::vector<SharedTeamTask>& incoming) const;

  mutable std::shared_mutex mutex_;
  std::string team_name_;
  bool pin_set_ = false;
  PinDigest pin_digest_{};  // only the digest is kept, so the PIN cannot leak from here
  SearchableDocs docs_;
  std::vector<SharedTeamTask> tasks_;
  std::unordered_map<std::string, size_t> task_slots_;  // id -> position in tasks_
  size_t task_bytes_ = 0;
  SharedLimits limits_;
  std::string updated_at_;
};

}  // namespace quorvane::team_hub
