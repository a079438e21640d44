/*
 * Builds a pool of event loops on first use, each run by its own detached thread, and hands out
 * the loop with the fewest counted connections. The first loop doubles as the accepting one. A
 * loop's count rises when it is chosen and falls when the last copy of the returned lease goes, so
 * a caller must hold the lease as long as its connection lives.
 */
#include "api_server/connection_workers.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/output.h"

namespace quorvane::api_server {
namespace {

struct Loop {
  boost::asio::io_context io{1};
  // Without this guard, run() would return whenever the loop had no work, and its thread would
  // end.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::atomic<size_t> connections{0};
};

struct Loops {
  Loops() {
    // hardware_concurrency may report 0 when it cannot tell, which becomes 2 here; 32 cores give
    // 8.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
      auto& loop = loops.emplace_back(std::make_unique<Loop>());
      std::thread([&io = loop->io] {
        // An exception thrown by a handler leaves run(); calling it again lets the loop's other
        // connections carry on.
        for (;;) {
          try {
            io.run();
            return;
          } catch (const std::exception& error) {
            print_error_line(std::string("[API-SERVER] connection task failed: ") + error.what());
          }
        }
      }).detach();
    }
  }
  std::vector<std::unique_ptr<Loop>> loops;
};

Loops& loops() {
  // Never destroyed: detached threads run these loops until the process ends.
  static auto* instance = new Loops;
  return *instance;
}

}  // namespace

boost::asio::io_context& accepting_loop() { return loops().loops.front()->io; }

ConnectionLoop choose_connection_loop() {
  auto& all = loops().loops;
  Loop* chosen = all.front().get();
  for (const auto& loop : all) {
    if (loop->connections.load() < chosen->connections.load()) chosen = loop.get();
  }
  chosen->connections.fetch_add(1);
  // The lease does not own the Loop: its deleter only lowers the count.
  return ConnectionLoop{chosen->io, std::shared_ptr<void>(chosen, [](void* loop) {
                          static_cast<Loop*>(loop)->connections.fetch_sub(1);
                        })};
}

}  // namespace quorvane::api_server
