#pragma once
// A relayed exchange on loopback usually completes within tens of microseconds, while going to sleep in
// the loop's epoll_wait and being woken again costs as much, and on a busy machine far more (the
// scheduler has to find the thread a core first). So a gateway connection that is alone on its
// connection loop polls the socket it waits on for a short, bounded while before it lets the loop sleep.
// With other gateway connections on the loop it never polls: they come first. Other work sharing the
// loop (the team hub, the node) waits at most the poll's budget.
#include <chrono>

namespace quorvane::api_server {

// Counts a gateway connection on the calling thread's loop for as long as it lives.
class ConnectionOnLoop {
 public:
  ConnectionOnLoop();
  ~ConnectionOnLoop();
  ConnectionOnLoop(const ConnectionOnLoop&) = delete;
  ConnectionOnLoop& operator=(const ConnectionOnLoop&) = delete;
};

// How long a lone connection polls before sleeping: a little longer than a loopback engine takes to
// answer a kept-alive request when it is not busy.
inline constexpr std::chrono::microseconds kBriefPoll{250};

// When the calling thread's loop serves only one gateway connection, returns once `fd` is readable
// (data, end or error) or `budget` has passed; otherwise returns at once. Never reads a byte.
void poll_readable_briefly(int fd, std::chrono::microseconds budget = kBriefPoll);

}  // namespace quorvane::api_server
