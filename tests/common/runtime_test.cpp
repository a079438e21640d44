// The blocking pool: work never waits behind work that blocks, whatever threads were idle when it came.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/runtime.h"
#include "support/waiting.h"

namespace {

using quorvane::Runtime;

TEST(BlockingPool, WorkRunsWhileEarlierWorkBlocks) {
  constexpr int kBlocking = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  bool released = false;
  bool probe_ran = false;
  // Threads left idle by quick work: the blocking work below lands on them while they wake.
  for (int round = 0; round < 3; ++round) {
    int done = 0;
    for (int i = 0; i < kBlocking; ++i) {
      Runtime::instance().spawn_blocking([&] {
        std::lock_guard lock(mutex);
        ++done;
        changed.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, quorvane::testing::kGenerousWait, [&] { return done == kBlocking; }));
  }
  for (int i = 0; i < kBlocking; ++i) {
    Runtime::instance().spawn_blocking([&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
      ++finished;
      changed.notify_all();
    });
  }
  Runtime::instance().spawn_blocking([&] {
    std::lock_guard lock(mutex);
    probe_ran = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  const bool ran = changed.wait_for(lock, quorvane::testing::kGenerousWait, [&] { return probe_ran; });
  released = true;
  changed.notify_all();
  // Everything ends before the test's variables do.
  changed.wait(lock, [&] { return finished == kBlocking && probe_ran; });
  EXPECT_TRUE(ran) << "the last work waited behind work that blocks";
}

}  // namespace
