#pragma once
// The shared async runtime: one io_context run by a few worker threads (servers, timers, sockets),
// and a blocking pool that grows on demand for work that waits (store calls, programs, curl,
// command bodies). Both live for the whole process.
#include <boost/asio/io_context.hpp>
#include <functional>

namespace quorvane {

// Process-wide start-up: SIGPIPE ignored (a closed peer is an error return, not a signal).
void init_process();

class Runtime {
 public:
  static Runtime& instance();

  boost::asio::io_context& io() { return io_; }

  // Runs `work` on the blocking pool; a new thread is added when every pool thread is busy, idle
  // threads retire after a while.
  void spawn_blocking(std::function<void()> work);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  ~Runtime();
  boost::asio::io_context io_;
  struct Workers;
  Workers* workers_;
};

}  // namespace quorvane
