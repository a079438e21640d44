#include "team_hub/team_state.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "common/output.h"
#include "common/text.h"
#include "common/time_format.h"

namespace quorvane::team_hub {

TeamHubState::TeamHubState(std::string_view default_pin)
    : team_name_(kDefaultTeamName), updated_at_(rfc3339_utc_now()) {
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

JsonMap TeamHubState::sync(SyncReq request) {
  // Lower-cased before the lock is taken.
  std::vector<SearchableDoc> incoming_docs;
  if (request.docs) {
    incoming_docs.reserve(request.docs->size());
    for (auto& doc : *request.docs) incoming_docs.push_back(make_searchable(std::move(doc)));
  }
  std::unique_lock lock(mutex_);
  for (auto& incoming : incoming_docs) docs_.upsert(std::move(incoming));
  if (request.tasks) {
    for (auto& incoming : *request.tasks) {
      auto same = std::find_if(tasks_.begin(), tasks_.end(),
                               [&](const SharedTeamTask& stored) { return stored.id == incoming.id; });
      if (same != tasks_.end()) {
        *same = std::move(incoming);
      } else {
        tasks_.push_back(std::move(incoming));
      }
    }
  }
  updated_at_ = rfc3339_utc_now();
  return JsonMap{{"docs_count", docs_.size()}, {"ok", true}, {"tasks_count", tasks_.size()}, {"updated_at", updated_at_}};
}

JsonMap TeamHubState::search(std::string_view query) const {
  std::shared_lock lock(mutex_);
  return docs_.search(query);
}

JsonMap TeamHubState::snapshot() const {
  std::shared_lock lock(mutex_);
  JsonMap docs = JsonMap::array();
  for (const auto& stored : docs_.all()) docs.push_back(to_json(stored.doc));
  JsonMap tasks = JsonMap::array();
  for (const auto& task : tasks_) tasks.push_back(to_json(task));
  return JsonMap{{"docs", std::move(docs)}, {"tasks", std::move(tasks)}, {"team_name", team_name_}, {"updated_at", updated_at_}};
}

}  // namespace quorvane::team_hub
