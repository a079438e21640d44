#pragma once
// A one-connection-at-a-time loopback TCP server for client tests: each accepted connection gets the
// request read (up to the blank line and Content-Length) and then runs `respond` on the socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include <functional>
#include <string>
#include <thread>

namespace quorvane::testing {

class RawServer {
 public:
  using Respond = std::function<void(int fd, const std::string& request)>;

  explicit RawServer(Respond respond);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  uint16_t port() const { return port_; }
  // Requests received so far (head and body), in order.
  std::vector<std::string> requests();

  static void send_all(int fd, std::string_view bytes);

 private:
  void serve();
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  Respond respond_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace quorvane::testing
