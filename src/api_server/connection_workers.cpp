#include "api_server/connection_workers.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/output.h"

namespace quorvane::api_server {
namespace {

struct Loop {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
};

struct Loops {
  Loops() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
      auto& loop = loops.emplace_back(std::make_unique<Loop>());
      std::thread([&io = loop->io] {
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
  std::atomic<size_t> next{0};
};

}  // namespace

boost::asio::io_context& next_connection_loop() {
  // Never destroyed: detached threads run these loops until the process ends.
  static auto* loops = new Loops;
  return loops->loops[loops->next.fetch_add(1) % loops->loops.size()]->io;
}

}  // namespace quorvane::api_server
