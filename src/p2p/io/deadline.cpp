/*
 * Arms a timer whose handler shares its state by shared_ptr, so a handler that runs after the
 * Deadline is destroyed still reads a live state.
 */
#include "p2p/io/deadline.h"

namespace p2p {

Deadline::Deadline(const Executor& executor, std::chrono::steady_clock::duration timeout, std::function<void()> on_expiry)
    : timer_(executor, timeout), state_(std::make_shared<State>(State::Armed)) {
  timer_.async_wait([state = state_, action = std::move(on_expiry)](const boost::system::error_code& error) {
    // Cancelling cannot recall a handler already queued without an error; the state check stops
    // its action.
    if (error || *state != State::Armed) return;
    *state = State::Expired;
    action();
  });
}

void Deadline::cancel() {
  if (*state_ == State::Armed) *state_ = State::Cancelled;
  timer_.cancel();
}

}  // namespace p2p
