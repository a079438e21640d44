#pragma once
// Where time limits and back-offs read the time. Empty: the steady clock. Tests hand in one that moves
// when they say so, so that nothing waits for minutes and nothing depends on a machine's speed.
#include <chrono>
#include <functional>

namespace quorvane {

using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point now_from(const TimeSource& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace quorvane
