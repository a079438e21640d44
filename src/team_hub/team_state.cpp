/*
 * Guards the team's identity, documents and tasks with one shared mutex and answers the hub's
 * reads and merges from them. Costly work that needs no shared data, such as lower-casing
 * documents or hashing a presented PIN, is done outside the lock. A sync checks both limits and
 * merges under a single exclusive lock, so no other change can come between the check and the
 * writes.
 */
#include "team_hub/team_state.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "common/output.h"
#include "common/text.h"
#include "common/time_format.h"

namespace quorvane::team_hub {

TeamHubState::TeamHubState(std::string_view default_pin, SharedLimits limits)
    : team_name_(kDefaultTeamName), limits_(limits), updated_at_(rfc3339_utc_now()) {
  // Idempotent; the hash and compare used here work even before it.
  if (sodium_init() < 0) print_error_line("libsodium could not be initialised");
  set_pin(default_pin);
}

TeamHubState::PinDigest TeamHubState::digest_of(std::string_view pin) {
  PinDigest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(pin.data()), pin.size());
  return digest;
}

void TeamHubState::set_pin(std::string_view pin) {
  // An empty PIN switches the check off, and pin_accepts then passes whatever is presented.
  // adopt_identity skips blank PINs, so it cannot bring this state back. Takes no lock itself: the
  // constructor needs none, and adopt_identity already holds it.
  pin_set_ = !pin.empty();
  pin_digest_ = digest_of(pin);
}

void TeamHubState::adopt_identity(std::string_view team_name, std::string_view team_pin) {
  const std::string_view name = trim(team_name);
  const std::string_view pin = trim(team_pin);
  std::unique_lock lock(mutex_);
  if (!name.empty()) team_name_ = name;
  if (!pin.empty()) set_pin(pin);
}

bool TeamHubState::pin_accepts(std::string_view presented) const {
  PinDigest expected;
  {
    std::shared_lock lock(mutex_);
    if (!pin_set_) return true;
    // Copied out so that hashing and comparing run after the lock is released.
    expected = pin_digest_;
  }
  // Equal-length digests compared without an early exit: the time taken says nothing about the PIN.
  const PinDigest given = digest_of(presented);
  return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

TeamSummary TeamHubState::summary() const {
  std::shared_lock lock(mutex_);
  return TeamSummary{team_name_, docs_.size(), tasks_.size()};
}

std::optional<JsonMap> TeamHubState::sync(SyncReq request) {
  // Lower-cased before the lock is taken.
  std::vector<SearchableDoc> incoming_docs;
  if (request.docs) {
    incoming_docs.reserve(request.docs->size());
    for (auto& doc : *request.docs) incoming_docs.push_back(make_searchable(std::move(doc)));
  }
  std::vector<SharedTeamTask> incoming_tasks = request.tasks ? std::move(*request.tasks) : std::vector<SharedTeamTask>();
  std::unique_lock lock(mutex_);
  // Both checks come before the first write; a sync whose documents fit but whose tasks do not
  // must leave both lists unchanged.
  if (!tasks_fit(incoming_tasks) || !docs_.fits_after(incoming_docs, limits_.docs)) return std::nullopt;
  for (auto& incoming : incoming_docs) docs_.upsert(std::move(incoming));
  for (auto& incoming : incoming_tasks) {
    task_bytes_ += record_bytes(incoming);
    // With 3 tasks stored, a new id is mapped to position 3, where push_back then puts it. If the
    // same request sends that id again, `added` is false and position 3 is overwritten. Tasks are
    // not removed or reordered, so the positions stay valid.
    const auto [slot, added] = task_slots_.try_emplace(incoming.id, tasks_.size());
    if (added) {
      tasks_.push_back(std::move(incoming));
    } else {
      task_bytes_ -= record_bytes(tasks_[slot->second]);
      tasks_[slot->second] = std::move(incoming);
    }
  }
  // A sync that sends no records also renews the stamp.
  updated_at_ = rfc3339_utc_now();
  return JsonMap{{"docs_count", docs_.size()}, {"ok", true}, {"tasks_count", tasks_.size()}, {"updated_at", updated_at_}};
}

bool TeamHubState::tasks_fit(const std::vector<SharedTeamTask>& incoming) const {
  // Tasks are matched by id, so each id counts once, with the bytes of its last record.
  std::unordered_map<std::string_view, size_t> last_bytes;
  // The keys are views into `incoming`, which must stay unchanged while the map is in use.
  for (const auto& task : incoming) last_bytes[task.id] = record_bytes(task);
  SharedUsage usage{tasks_.size(), task_bytes_};
  for (const auto& [id, bytes] : last_bytes) {
    const auto stored = task_slots_.find(std::string(id));
    if (stored == task_slots_.end()) {
      usage.count += 1;
    } else {
      // Each id appears once in last_bytes, so a stored record is subtracted at most once and the
      // unsigned total cannot wrap. Replacing a 100-byte task with a 40-byte one lowers the usage
      // by 60 and leaves the count alone.
      usage.bytes -= record_bytes(tasks_[stored->second]);
    }
    usage.bytes += bytes;
  }
  return usage.count <= limits_.tasks.count && usage.bytes <= limits_.tasks.bytes;
}

JsonMap TeamHubState::search(std::string_view query) const {
  std::shared_lock lock(mutex_);
  return docs_.search(query);
}

JsonMap TeamHubState::snapshot() const {
  // Held until the result is built, so the lists, the team name and the time belong to the same
  // state.
  std::shared_lock lock(mutex_);
  JsonMap docs = JsonMap::array();
  for (const auto& stored : docs_.all()) docs.push_back(to_json(stored.doc));
  JsonMap tasks = JsonMap::array();
  for (const auto& task : tasks_) tasks.push_back(to_json(task));
  return JsonMap{{"docs", std::move(docs)}, {"tasks", std::move(tasks)}, {"team_name", team_name_}, {"updated_at", updated_at_}};
}

}  // namespace quorvane::team_hub
