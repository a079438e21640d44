#include "api_server/brief_poll.h"

#include <poll.h>

namespace quorvane::api_server {
namespace {

// Gateway connections on this thread's loop.
thread_local int connections_here = 0;

}  // namespace

ConnectionOnLoop::ConnectionOnLoop() { ++connections_here; }

ConnectionOnLoop::~ConnectionOnLoop() { --connections_here; }

void poll_readable_briefly(int fd, std::chrono::microseconds budget) {
  if (connections_here != 1 || fd < 0) return;
  const auto until = std::chrono::steady_clock::now() + budget;
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  do {
    entry.revents = 0;
    if (::poll(&entry, 1, 0) != 0) return;  // readable, closed, or an error the next read will report
  } while (std::chrono::steady_clock::now() < until);
}

}  // namespace quorvane::api_server
