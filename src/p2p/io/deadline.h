#pragma once
// Runs an action when a time-out passes, unless cancelled (or destroyed) first. The stack bounds a
// connection attempt or a negotiation this way: the action resets the stream, and whatever awaits it
// fails.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "p2p/io/byte_stream.h"

namespace p2p {

class Deadline {
 public:
  Deadline(const Executor& executor, std::chrono::steady_clock::duration timeout, std::function<void()> on_expiry);
  ~Deadline() { cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void cancel();
  bool expired() const { return *state_ == State::Expired; }

 private:
  enum class State { Armed, Cancelled, Expired };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

}  // namespace p2p
