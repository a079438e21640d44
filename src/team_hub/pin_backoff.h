#pragma once
// Slows down PIN guessing from one peer address: a few wrong PINs are answered as they come; after
// them every further wrong PIN makes the peer wait twice as long as the last (from one second up to a
// ceiling) before any PIN of its is looked at again. The right PIN ends the waiting for that peer.
// With a four-character PIN and the default ceiling of ten minutes, trying them all takes weeks.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/clock.h"

namespace quorvane::team_hub {

class PinBackoff {
 public:
  PinBackoff(unsigned free_attempts, std::chrono::seconds max_wait, TimeSource clock);

  // How long the peer must still wait before its PIN is checked; zero when it may try now.
  std::chrono::seconds wait_for(const std::string& peer);
  void record_failure(const std::string& peer);
  void record_success(const std::string& peer);

 private:
  struct Peer {
    unsigned failures = 0;
    std::chrono::steady_clock::time_point until{};
    std::chrono::steady_clock::time_point last_seen{};
  };
  void forget_oldest_unlocked();

  const unsigned free_attempts_;
  const std::chrono::seconds max_wait_;
  const TimeSource clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace quorvane::team_hub
