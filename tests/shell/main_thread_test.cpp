// Work handed to the main thread runs there, and only there: also while no loop runs the default main
// context (before the window's loop starts and after it has ended), when GLib's own hand-over would run
// it on the calling thread.
#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using quorvane::shell::run_on_main_thread;

TEST(MainThread, WorkFromAnotherThreadWaitsForTheMainLoopEvenWhenNoLoopRuns) {
  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> handed_over{false};
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    run_on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
    handed_over = true;
  });
  worker.join();
  ASSERT_TRUE(handed_over);
  EXPECT_FALSE(ran) << "the work ran on the calling thread";
  // The main thread's loop runs it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ran && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran_on, main_id);
}

TEST(MainThread, WorkOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  run_on_main_thread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
