/*
 * Accepts loopback TCP clients one at a time on a background thread, reads each request, records
 * it and hands the socket to a callback that writes the answer. The constructor binds and listens
 * before starting the thread, so clients can connect as soon as it returns. The recorded requests
 * are shared with the test's thread under a mutex, and the destructor ends the loop and joins it.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstdlib>
#include <stdexcept>

namespace quorvane::testing {
namespace {

// Returns what has arrived when the peer closes, a read fails or 30 seconds pass without data, so
// the text may be partial. With the blank line at offset 40 and a Content-Length of 5, reading
// ends once 40 + 4 + 5 = 49 bytes are in.
std::string read_request(int fd) {
  std::string data;
  char buffer[4096];
  size_t body_wanted = std::string::npos;
  size_t head_end = std::string::npos;
  while (true) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_wanted) break;
    pollfd waiter{fd, POLLIN, 0};
    if (::poll(&waiter, 1, 30'000) <= 0) break;  // a busy machine may pause a client between writes
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      body_wanted = 0;
      const size_t at = data.find("Content-Length:");
      const size_t at_lower = data.find("content-length:");
      const size_t found = at != std::string::npos ? at : at_lower;
      // A match after the blank line is body text and leaves the length at 0; 15 skips the header
      // name and its colon.
      if (found != std::string::npos && found < head_end) body_wanted = std::strtoul(data.c_str() + found + 15, nullptr, 10);
    }
  }
  return data;
}

}  // namespace

RawServer::RawServer(Respond respond) : respond_(std::move(respond)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one, which getsockname reads back below.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("RawServer: cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
}

void RawServer::serve() {
  while (!stopping_) {
    pollfd waiter{listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop look at stopping_ again even when no client comes.
    if (::poll(&waiter, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request = read_request(fd);
    {
      // Stored before the callback runs, so a client that has its answer already finds its request
      // in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    respond_(fd, request);
    ::close(fd);
  }
}

std::vector<std::string> RawServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace quorvane::testing
