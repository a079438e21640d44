#include "common/process_end.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/output.h"
#include "common/temporary_files.h"

namespace quorvane {
namespace {

struct EndWork {
  std::string name;
  std::function<void()> work;
};

struct Registry {
  std::mutex mutex;
  std::vector<EndWork> work;
  bool finished = false;
};

// Never destroyed: it may be used while static destruction runs elsewhere.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// Shared with the threads that run the work, which may outlive the wait.
struct Countdown {
  std::mutex mutex;
  std::condition_variable done;
  size_t remaining = 0;
};

// Runs every piece of work on a thread of its own; false when they have not all finished within `limit`.
bool run_side_by_side(std::vector<EndWork> work, std::chrono::milliseconds limit) {
  if (work.empty()) return true;
  auto countdown = std::make_shared<Countdown>();
  countdown->remaining = work.size();
  for (auto& item : work) {
    std::thread([countdown, item = std::move(item)] {
      item.work();
      if (debug_enabled()) debug_line("[EXIT] finished: " + item.name);
      std::lock_guard lock(countdown->mutex);
      --countdown->remaining;
      countdown->done.notify_all();
    }).detach();
  }
  std::unique_lock lock(countdown->mutex);
  return countdown->done.wait_for(lock, limit, [&] { return countdown->remaining == 0; });
}

}  // namespace

void at_process_end(std::string name, std::function<void()> work) {
  auto& shared = registry();
  std::lock_guard lock(shared.mutex);
  if (shared.finished) return;
  shared.work.push_back({std::move(name), std::move(work)});
}

void finish_process_end_work(std::chrono::milliseconds limit) {
  auto& shared = registry();
  std::vector<EndWork> work;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.finished) return;
    shared.finished = true;
    work.swap(shared.work);
  }
  if (!run_side_by_side(std::move(work), limit)) {
    print_error_line("[EXIT] Some work was still running at exit and was abandoned.");
  }
  // Whatever is still being written now is cut off by the exit: its temporary files go first.
  remove_unfinished_temporary_files();
}

}  // namespace quorvane
