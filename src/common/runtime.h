#pragma once
// The shared async runtime: one io_context run by a few worker threads (servers, timers, sockets),
// and a blocking pool that grows on demand for work that waits (store calls, programs, curl,
// command bodies). Both live for the whole process.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <vector>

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

  // An executor of one of the connection loops: single-threaded I/O contexts (one per core, 2 to 8,
  // started on first use), handed out in turn. A connection placed on one has all its completions
  // run by the same thread, without waking others; its handlers must never block.
  boost::asio::any_io_executor connection_executor();
  // Every connection loop's executor (a server can accept on each of them).
  std::vector<boost::asio::any_io_executor> connection_executors();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  ~Runtime();
  boost::asio::io_context io_;
  struct Workers;
  Workers* workers_;
  struct ConnectionLoops;
  std::once_flag connection_loops_started_;
  ConnectionLoops* connection_loops_ = nullptr;
};

}  // namespace quorvane
