/*
 * Supplies the process's threads in three groups: a few that share one io_context, a pool for
 * blocking work that grows and shrinks, and single-threaded I/O loops built on first request.
 * Blocking work passes through a mutex-guarded queue to workers that run it outside the lock. A
 * std::exception escaping a task is printed and its thread carries on.
 */
#include "common/runtime.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/http_server.h"
#include "common/output.h"

namespace quorvane {

void init_process() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  raise_descriptor_limit();  // the servers' connection caps follow it
}

struct Runtime::Workers {
  explicit Workers(boost::asio::io_context& io) : guard(io.get_executor()) {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
      io_threads.emplace_back([&io] {
        for (;;) {
          // An exception leaves run() without stopping the context, so the loop can call run()
          // again without restart().
          try {
            io.run();
            return;
          } catch (const std::exception& error) {
            print_error_line(std::string("runtime task failed: ") + error.what());
          }
        }
      });
    }
  }

  // Counts as outstanding work, so run() does not return, ending its thread, when no handler is
  // pending.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::vector<std::thread> io_threads;

  // Blocking pool.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
  size_t threads = 0;
  static constexpr size_t kMaxThreads = 512;
  static constexpr auto kIdleRetire = std::chrono::seconds(10);

  void submit(std::function<void()> work) {
    std::unique_lock lock(mutex);
    queue.push_back(std::move(work));
    // An idle thread takes it, unless every idle thread is already spoken for by work queued before
    // (a woken thread counts as idle until it runs): then a new thread does, so that work never waits
    // behind work that blocks for long.
    if (idle >= queue.size()) {
      // With one idle thread, a first item gives 1 >= 1 and wakes it; a second queued before it
      // runs gives 1 >= 2 and falls through to a new thread.
      wake.notify_one();
      return;
    }
    if (threads >= kMaxThreads) return;  // queued until a thread frees up
    ++threads;
    std::thread([this] { worker(); }).detach();
  }

  void worker() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (queue.empty()) {
        ++idle;
        const bool woke = wake.wait_for(lock, kIdleRetire, [this] { return !queue.empty(); });
        --idle;
        // The wait timed out with the queue still empty. The lock is held from that check through
        // both decrements, so submit() cannot count on a thread that is leaving.
        if (!woke) {
          --threads;
          return;
        }
      }
      auto work = std::move(queue.front());
      queue.pop_front();
      // Unlocked so that other workers can take items and the work itself may call submit(), whose
      // mutex is not recursive.
      lock.unlock();
      try {
        work();
      } catch (const std::exception& error) {
        print_error_line(std::string("background task failed: ") + error.what());
      }
      lock.lock();
    }
  }
};

struct Runtime::ConnectionLoops {
  ConnectionLoops() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
      auto& loop = loops.emplace_back(std::make_unique<boost::asio::io_context>(1));
      guards.emplace_back(loop->get_executor());
      std::thread([io = loop.get()] {
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception& error) {
            print_error_line(std::string("runtime task failed: ") + error.what());
          }
        }
      }).detach();
    }
  }

  // With 4 loops, turns 0 to 5 pick loops 0, 1, 2, 3, 0, 1; the atomic counter makes concurrent
  // calls take distinct turns.
  boost::asio::any_io_executor next() { return loops[turn.fetch_add(1) % loops.size()]->get_executor(); }

  // Held by pointer because an io_context cannot be moved, and the threads' raw pointers must
  // survive the vector's growth.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  std::atomic<size_t> turn{0};
};

Runtime& Runtime::instance() {
  // Never destroyed: worker threads may still be running at exit, and tasks end with the process.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime::Runtime() : workers_(new Workers(io_)) {}

Runtime::~Runtime() = default;

void Runtime::spawn_blocking(std::function<void()> work) { workers_->submit(std::move(work)); }

boost::asio::any_io_executor Runtime::connection_executor() {
  std::call_once(connection_loops_started_, [this] { connection_loops_ = new ConnectionLoops(); });
  return connection_loops_->next();
}

std::vector<boost::asio::any_io_executor> Runtime::connection_executors() {
  // Shares its once_flag with connection_executor(), so whichever is called first builds the
  // loops.
  std::call_once(connection_loops_started_, [this] { connection_loops_ = new ConnectionLoops(); });
  std::vector<boost::asio::any_io_executor> executors;
  for (const auto& loop : connection_loops_->loops) executors.push_back(loop->get_executor());
  return executors;
}

}  // namespace quorvane
