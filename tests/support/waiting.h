#pragma once
// Waiting for conditions instead of guessing how long something takes: a test that sleeps for a fixed
// time passes on an idle machine and fails on a busy one. Every wait here checks a condition, and its
// limit is generous because it only matters when the condition never comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/clock.h"

namespace quorvane::testing {

inline constexpr std::chrono::milliseconds kGenerousWait{60'000};

// Checks `condition` until it holds or `limit` passes; its last answer. The pause between checks
// grows from 1 ms to 20 ms so that quick conditions are seen at once and slow ones cost little.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kGenerousWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pause_ms = 1;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    ::poll(nullptr, 0, pause_ms);
    pause_ms = pause_ms < 16 ? pause_ms * 2 : 20;
  }
  return true;
}

// The bytes waiting in the receive queue of the loopback TCP socket bound to `local_port` and
// connected to `remote_port`, as the kernel lists them; -1 when there is no such socket.
inline long receive_queue_of(uint16_t local_port, uint16_t remote_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // column titles
    while (std::getline(file, line)) {
      char local[64];
      char remote[64];
      unsigned state = 0;
      unsigned long sending = 0;
      unsigned long receiving = 0;
      if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &sending, &receiving) != 5) {
        continue;
      }
      const std::string local_text(local);
      const std::string remote_text(remote);
      const auto port_of = [](const std::string& address) {
        return static_cast<uint16_t>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
      };
      if (port_of(local_text) == local_port && port_of(remote_text) == remote_port) return static_cast<long>(receiving);
    }
  }
  return -1;
}

// True once the program at the other end of `fd` (a TCP connection on this machine) has read every
// byte sent to it so far: nothing is left in our send queue or in its receive queue.
inline bool peer_has_read_everything(int fd) {
  int unsent = 0;
  if (::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0) return false;
  sockaddr_storage self{};
  sockaddr_storage peer{};
  socklen_t self_length = sizeof self;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return true;  // no longer connected: nothing can be waiting for the peer
  }
  const auto port_of = [](const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
  };
  const long waiting = receive_queue_of(port_of(peer), port_of(self));
  return waiting <= 0;
}

// Waits until the peer has read what was sent on `fd`, so that the next write arrives on its own.
inline bool wait_until_peer_has_read(int fd, std::chrono::milliseconds limit = kGenerousWait) {
  return eventually([fd] { return peer_has_read_everything(fd); }, limit);
}

// A clock for a time limit that strikes only once `ready` holds: it stands still, then jumps an hour
// ahead. Its first reading, when the limit starts, is always the standing time (however early `ready`
// comes).
inline TimeSource clock_striking_when(std::function<bool()> ready) {
  const auto standing = std::chrono::steady_clock::now();
  auto first = std::make_shared<bool>(true);
  return [standing, first, ready = std::move(ready)] {
    if (std::exchange(*first, false)) return standing;
    return ready() ? standing + std::chrono::hours(1) : standing;
  };
}

// A file that exists and is not empty (written whole, as by a rename or a single write).
inline bool file_written(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::file_size(path, error) > 0 && !error;
}

// True while `pid` names a live process (a zombie, killed but not yet reaped, counts as gone).
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z';
}

// The processes, by pid, whose command line (arguments joined by blanks) holds `text`. Read with plain
// reads: a process may end while its /proc file is read, and a stream would throw then.
inline std::vector<pid_t> processes_mentioning(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int descriptor = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    std::string line;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(got));
    ::close(descriptor);
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Waits for a killed process to disappear; false if it is still there after a generous wait.
inline bool process_gone(pid_t pid) {
  return eventually([pid] { return !process_alive(pid); });
}

}  // namespace quorvane::testing
