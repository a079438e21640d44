#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_home.h"
#include "support/waiting.h"

using namespace std::chrono_literals;
using quorvane::run_program;
using quorvane::RunOptions;

namespace {

TEST(ProcessRunner, TimeLimitKillsTheWholeTree) {
  quorvane::testing::TempDir dir;
  const auto ready = dir.path() / "ready";
  // The shell starts a grandchild that would outlive it, reports its pid, marks itself ready, then
  // waits. The limit's clock stands still until the mark, then jumps past the limit.
  RunOptions options;
  options.time_limit = 300ms;
  options.clock = quorvane::testing::clock_striking_when([&] { return std::filesystem::exists(ready); });
  auto output = run_program({"sh", "-c", "sleep 30 & echo $!; : > \"$0\"; sleep 30", ready.string()}, options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_TRUE(output->timed_out);
  EXPECT_FALSE(output->status.success());
  const pid_t grandchild = std::stoi(output->stdout_text);
  EXPECT_TRUE(quorvane::testing::process_gone(grandchild));
}

TEST(ProcessRunner, LeftoverGroupMembersDieWhenTheChildExits) {
  auto output = run_program({"sh", "-c", "sleep 30 & echo $!"}, {.time_limit = 10s});
  ASSERT_TRUE(output) << output.error();
  EXPECT_FALSE(output->timed_out);
  EXPECT_TRUE(output->status.success());
  const pid_t grandchild = std::stoi(output->stdout_text);
  EXPECT_TRUE(quorvane::testing::process_gone(grandchild));
}

TEST(ProcessRunner, OutputIsDecodedWithReplacement) {
  auto output = run_program({"printf", "a\\377b\\342\\202c"});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

TEST(ProcessRunner, BothStreamsDrainWithoutDeadlockAndStdinIsFed) {
  // 2 MB on each stream overflows both pipe buffers; stdin is echoed back first.
  auto output = run_program(
      {"sh", "-c", "cat; head -c 2000000 /dev/zero | tr '\\0' x; head -c 2000000 /dev/zero | tr '\\0' y >&2"},
      {.time_limit = 20s, .stdin_data = "fed\n"});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text.substr(0, 4), "fed\n");
  EXPECT_EQ(output->stdout_text.size(), 4u + 2'000'000u);
  EXPECT_EQ(output->stderr_text.size(), 2'000'000u);
}

TEST(ProcessRunner, ExitStatusAndCapturedOutputCap) {
  auto output = run_program({"sh", "-c", "echo partial; echo oops >&2; exit 3"}, {.max_output_bytes = 4});
  ASSERT_TRUE(output) << output.error();
  EXPECT_TRUE(output->status.exited);
  EXPECT_EQ(output->status.code, 3);
  EXPECT_EQ(output->stdout_text, "part");
  EXPECT_TRUE(output->truncated);
}

TEST(ProcessRunner, MissingProgramIsAnOsError) {
  auto output = run_program({"quorvane-no-such-program-xyz"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "No such file or directory (os error 2)");
  // An argument with a NUL byte cannot be passed whole, so nothing is started.
  auto truncated = run_program({"echo", std::string("a\0b", 3)});
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), "Invalid argument (os error 22)");
}

TEST(ProcessRunner, ChildrenGetDefaultSigpipeAndNoInheritedDescriptors) {
  ::signal(SIGPIPE, SIG_IGN);  // as in the application
  // With SIGPIPE ignored `yes` would loop on EPIPE errors; with the default it dies at once.
  auto piped = run_program({"sh", "-c", "yes | head -n 1"}, {.time_limit = 10s});
  ASSERT_TRUE(piped);
  EXPECT_FALSE(piped->timed_out);
  EXPECT_EQ(piped->stdout_text, "y\n");
  // Only 0, 1 and 2 are open in the child.
  auto fds = run_program({"ls", "/proc/self/fd"});
  ASSERT_TRUE(fds);
  EXPECT_EQ(fds->stdout_text, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
}

TEST(ProcessRunner, AChildThatClosesItsOutputIsWaitedForNotKilled) {
  // The streams end before the exit: the status must be the child's own, every time.
  for (int run = 0; run < 20; ++run) {
    auto quick = run_program({"echo", "hi"});
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->status.success()) << "run " << run << " signal " << quick->status.signal;
  }
  auto late = run_program({"sh", "-c", "exec >&- 2>&-; sleep 0.3; exit 4"}, {.time_limit = 10s});
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->timed_out);
  EXPECT_TRUE(late->status.exited);
  EXPECT_EQ(late->status.code, 4);
  // Closing the streams does not escape the time limit.
  auto stuck = run_program({"sh", "-c", "exec >&- 2>&-; sleep 30"}, {.time_limit = 300ms});
  ASSERT_TRUE(stuck);
  EXPECT_TRUE(stuck->timed_out);
  EXPECT_FALSE(stuck->status.success());
}

// Reads `fd` until a line starting with `prefix` has arrived; the rest of that line ("" at the end).
std::string line_after(int fd, const std::string& prefix) {
  std::string text;
  char buffer[4096];
  for (;;) {
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (text.compare(start, prefix.size(), prefix) == 0) return text.substr(start + prefix.size(), end - start - prefix.size());
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return "";
    text.append(buffer, static_cast<size_t>(got));
  }
}

quorvane::ProcessOptions tree_ending_with_us(std::vector<std::string> argv) {
  quorvane::ProcessOptions options;
  options.argv = std::move(argv);
  options.end_with_application = true;
  return options;
}

// The application of the next test (this test program run again): starts a tree that ends with it,
// tells its pid, and waits until it is killed.
TEST(ProcessRunnerHelper, DISABLED_StartsATreeThatEndsWithItAndWaits) {
  auto options = tree_ending_with_us({"sh", "-c", "echo tree $$; exec sleep 100000"});
  options.stdout_mode = quorvane::Stdio::Inherit;
  auto tree = quorvane::ChildProcess::spawn(options);
  ASSERT_TRUE(tree) << tree.error();
  tree->wait();
}

TEST(ProcessRunner, ATreeThatEndsWithTheApplicationEndsWhenTheApplicationIsKilled) {
  quorvane::ProcessOptions application;
  application.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=ProcessRunnerHelper.DISABLED_StartsATreeThatEndsWithItAndWaits",
                      "--gtest_also_run_disabled_tests"};
  auto started = quorvane::ChildProcess::spawn(application);
  ASSERT_TRUE(started) << started.error();
  const std::string tree = line_after(started->stdout_fd(), "tree ");
  ASSERT_FALSE(tree.empty());
  const pid_t program = std::stoi(tree);
  ASSERT_EQ(::kill(started->pid(), SIGKILL), 0);  // no exit handler, no destructor runs
  EXPECT_TRUE(quorvane::testing::process_gone(program));
  ::kill(program, SIGKILL);
}

// A child's "parent" is the thread that started it; pool threads retire, and their children must not
// go with them.
TEST(ProcessRunner, ATreeThatEndsWithTheApplicationOutlivesTheThreadThatStartedIt) {
  ::signal(SIGPIPE, SIG_IGN);  // as in the application: a write to a child that is gone fails
  std::optional<quorvane::ChildProcess> cat;
  pid_t starter = 0;
  std::thread([&] {
    auto options = tree_ending_with_us({"cat"});
    options.stdin_mode = quorvane::Stdio::Pipe;
    auto spawned = quorvane::ChildProcess::spawn(options);
    if (spawned) cat.emplace(std::move(*spawned));
    starter = ::gettid();
  }).join();
  ASSERT_TRUE(cat);
  // Once the thread is gone from our task list, whatever its end does to its children has been done.
  ASSERT_TRUE(quorvane::testing::eventually(
      [&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(starter)); }));
  ASSERT_TRUE(cat->write_stdin("still here\n"));
  EXPECT_EQ(line_after(cat->stdout_fd(), "still "), "here");
}

quorvane::ProcessOptions gated(std::vector<std::string> argv) {
  quorvane::ProcessOptions options;
  options.argv = std::move(argv);
  options.start_gate = true;
  return options;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A child spawned with a start gate runs its program only once the gate is opened; one whose gate is
// never opened (it is dropped, or the program cannot start) runs nothing.
TEST(ProcessRunner, AGatedChildRunsItsProgramOnlyOnceItsGateIsOpened) {
  quorvane::testing::TempDir dir;
  const auto marker = dir.path() / "ran";
  const std::vector<std::string> touch = {"sh", "-c", "echo ran > '" + marker.string() + "'"};
  {
    auto waiting = quorvane::ChildProcess::spawn(gated(touch));
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_EQ(process_name(waiting->pid()), quorvane::kStartGateName);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }  // dropped unopened
  EXPECT_FALSE(std::filesystem::exists(marker));

  auto opened = quorvane::ChildProcess::spawn(gated(touch));
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->open_start_gate());
  EXPECT_TRUE(opened->wait().success());
  EXPECT_TRUE(std::filesystem::exists(marker));

  auto missing = quorvane::ChildProcess::spawn(gated({(dir.path() / "no-such-program").string()}));
  ASSERT_TRUE(missing) << missing.error();
  const auto refused = missing->open_start_gate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

// The application of the next test (this test program run again): spawns a gated child, tells its pid
// and waits until it is killed, never opening the gate.
TEST(ProcessRunnerHelper, DISABLED_SpawnsAGatedChildAndWaits) {
  const auto marker = std::getenv("QUORVANE_TEST_MARKER");
  ASSERT_NE(marker, nullptr);
  auto child = quorvane::ChildProcess::spawn(gated({"sh", "-c", std::string("echo ran > '") + marker + "'"}));
  ASSERT_TRUE(child) << child.error();
  std::printf("gated %d\n", static_cast<int>(child->pid()));
  std::fflush(stdout);
  child->wait();
}

// A parent killed before it opened the gate takes its child along: the child ends without running.
TEST(ProcessRunner, AGatedChildWhoseParentEndsFirstRunsNothing) {
  quorvane::testing::TempDir dir;
  const auto marker = dir.path() / "ran";
  quorvane::ProcessOptions application;
  application.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=ProcessRunnerHelper.DISABLED_SpawnsAGatedChildAndWaits",
                      "--gtest_also_run_disabled_tests"};
  application.extra_env = {{"QUORVANE_TEST_MARKER", marker.string()}};
  auto started = quorvane::ChildProcess::spawn(application);
  ASSERT_TRUE(started) << started.error();
  const std::string child = line_after(started->stdout_fd(), "gated ");
  ASSERT_FALSE(child.empty());
  ASSERT_EQ(::kill(started->pid(), SIGKILL), 0);
  EXPECT_TRUE(quorvane::testing::process_gone(std::stoi(child)));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A child told to ignore SIGPIPE lives on when the reader of its output has gone.
TEST(ProcessRunner, AChildIgnoringBrokenPipesOutlivesItsReader) {
  ::signal(SIGPIPE, SIG_IGN);  // as in the application
  for (const bool gate : {false, true}) {
    SCOPED_TRACE(gate ? "gated" : "spawned at once");
    quorvane::ProcessOptions options;
    options.argv = {"sh", "-c", "read line; echo lost; echo lived >&2"};
    options.stdin_mode = quorvane::Stdio::Pipe;
    options.ignore_broken_pipe = true;
    options.start_gate = gate;
    auto child = quorvane::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->open_start_gate());
    const auto [output, errors] = child->take_output_fds();
    ::close(output);  // nobody reads its output any more
    ASSERT_TRUE(child->write_stdin("go\n"));
    EXPECT_EQ(line_after(errors, "li"), "ved");
    ::close(errors);
    EXPECT_TRUE(child->wait().success());
  }
}

TEST(ProcessRunner, FindOnPath) {
  EXPECT_TRUE(quorvane::find_on_path("sh").has_value());
  EXPECT_FALSE(quorvane::find_on_path("quorvane-no-such-program-xyz").has_value());
}

}  // namespace
