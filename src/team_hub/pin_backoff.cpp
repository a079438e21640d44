#include "team_hub/pin_backoff.h"

#include <algorithm>

namespace quorvane::team_hub {
namespace {

// Peers remembered at once; beyond this the least recently seen is forgotten (a flood of addresses
// cannot grow the table without bound).
constexpr size_t kMaxPeers = 4096;

}  // namespace

PinBackoff::PinBackoff(unsigned free_attempts, std::chrono::seconds max_wait, TimeSource clock)
    : free_attempts_(free_attempts), max_wait_(max_wait), clock_(std::move(clock)) {}

std::chrono::seconds PinBackoff::wait_for(const std::string& peer) {
  const auto now = now_from(clock_);
  std::lock_guard lock(mutex_);
  const auto found = peers_.find(peer);
  if (found == peers_.end() || found->second.until <= now) return std::chrono::seconds(0);
  // Rounded up: "wait 0 s" would invite an immediate retry.
  return std::chrono::ceil<std::chrono::seconds>(found->second.until - now);
}

void PinBackoff::record_failure(const std::string& peer) {
  const auto now = now_from(clock_);
  std::lock_guard lock(mutex_);
  if (!peers_.contains(peer) && peers_.size() >= kMaxPeers) forget_oldest_unlocked();
  Peer& entry = peers_[peer];
  entry.last_seen = now;
  if (++entry.failures <= free_attempts_) return;
  const unsigned doublings = std::min(entry.failures - free_attempts_ - 1, 30u);
  const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), max_wait_);
  entry.until = now + wait;
}

void PinBackoff::record_success(const std::string& peer) {
  std::lock_guard lock(mutex_);
  peers_.erase(peer);
}

void PinBackoff::forget_oldest_unlocked() {
  const auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
    return a.second.last_seen < b.second.last_seen;
  });
  if (oldest != peers_.end()) peers_.erase(oldest);
}

}  // namespace quorvane::team_hub
