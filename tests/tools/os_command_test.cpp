// Running allow-listed programs for real: answers, error texts, the time limit that kills the whole
// process tree and the output cap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/scoped_environment.h"
#include "support/temp_home.h"
#include "test_processes.h"
#include "tools/os_command_gate.h"

using namespace std::chrono_literals;
using quorvane::testing::TempDir;
using quorvane::tools::execute_os_command;
using quorvane::tools::OsCommandLimits;

namespace {

std::string write_script(const TempDir& dir, const std::string& name, const std::string& text) {
  const auto path = dir.path() / name;
  std::ofstream(path) << text;
  return path.string();
}

// Runs the test body with the working directory set to `dir`.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(OsCommand, SuccessAnswersStandardOutputUntrimmed) {
  auto answer = execute_os_command("echo", {"hi"}, {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "hi\n");

  auto empty = execute_os_command("echo", {"-n"}, {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");
}

TEST(OsCommand, FailuresCarryBothStreams) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  auto git = execute_os_command("git", {"status"}, {});
  ASSERT_FALSE(git);
  EXPECT_EQ(git.error(), "Error: fatal: not a git repository (or any of the parent directories): .git\n\nStdout: ");

  const std::string script =
      write_script(dir, "both.py", "import sys\nprint('out line')\nprint('err line', file=sys.stderr)\nsys.exit(3)\n");
  auto failed = execute_os_command("python3", {script}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Error: err line\n\nStdout: out line\n");

  const std::string bytes = write_script(dir, "bytes.py", "import sys\nsys.stdout.buffer.write(b'a\\xffb')\n");
  auto decoded = execute_os_command("python3", {bytes}, {});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, "a\xEF\xBF\xBD" "b");
}

TEST(OsCommand, AllowedNamesWithoutAProgramAnswerTheOsText) {
  // A search path of plain system folders: an unreadable folder on the way would answer EACCES instead.
  quorvane::testing::ScopedEnvironment path{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  auto missing = execute_os_command("cmd", {"/?"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto nul = execute_os_command("echo", {std::string("a\0b", 3)}, {});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Invalid argument (os error 22)");  // never cut short at the NUL and run

  auto refused = execute_os_command("bash", {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Security Violation: Executable 'bash' is not authorized under God Mode policy.");
}

TEST(OsCommand, TimeLimitKillsTheWholeTree) {
  TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  // The child prints, then names its own child in a file (written whole, by rename): the file is its
  // signal that it is ready.
  const std::string script = write_script(
      dir, "tree.py",
      "import os, subprocess, sys, time\n"
      "child = subprocess.Popen(['sleep', '300'])\n"
      "print('started', flush=True)\n"
      "open(sys.argv[1] + '.new', 'w').write(str(child.pid))\n"
      "os.rename(sys.argv[1] + '.new', sys.argv[1])\n"
      "time.sleep(300)\n");
  // The limit's clock stands still until that signal and then jumps past the limit, however long a
  // busy machine takes to start Python.
  OsCommandLimits limits{.time_limit = 5s};
  limits.clock = quorvane::testing::clock_striking_when([&] { return std::filesystem::exists(pid_file); });
  auto answer = execute_os_command("python3", {script, pid_file}, limits);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Error: [Stopped after the time limit of 5 s, with everything it had started.]\n\nStdout: started\n");
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  ASSERT_FALSE(pid_text.empty());
  EXPECT_TRUE(quorvane::testing::process_gone(std::stoi(pid_text)));
}

TEST(OsCommand, OutputIsCappedTheRestDrainedAndTheCutSaid) {
  TempDir dir;
  const std::string script =
      write_script(dir, "loud.py", "import sys\nsys.stdout.write('x' * 3000000)\nsys.stderr.write('y' * 3000000)\n");
  const std::string cut = "[Output cut after the first 1000 bytes of each stream.]\n";
  auto answer = execute_os_command("python3", {script}, OsCommandLimits{.time_limit = 60s, .max_output_bytes = 1000});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::string(1000, 'x') + "\n" + cut);

  // A failed run says it in front of what it wrote on standard error.
  const std::string failing = write_script(dir, "fails.py", "import sys\nsys.stderr.write('z' * 5000)\nsys.exit(2)\n");
  auto failed = execute_os_command("python3", {failing}, OsCommandLimits{.time_limit = 60s, .max_output_bytes = 10});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Error: [Output cut after the first 10 bytes of each stream.]\nzzzzzzzzzz\nStdout: ");
}

TEST(OsCommand, NothingTheProgramStartsOutlivesIt) {
  // A child that leaves the process group and the session while the program runs on, and a daemon
  // (double fork, own session) of a program that ends at once. Each escapee names itself in a file,
  // then waits for ever.
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::chrono::seconds limit;
  };
  const std::vector<Case> cases = {
      {"setsid child of a program stopped by the time limit",
       "import os, signal, sys\n"
       "if os.fork() == 0:\n"
       "    os.setsid()\n"
       "    open(sys.argv[1] + '.new', 'w').write(str(os.getpid()))\n"
       "    os.rename(sys.argv[1] + '.new', sys.argv[1])\n"
       "    signal.pause()\n"
       "signal.pause()\n",
       3s},
      {"daemon of a program that succeeds",
       "import os, signal, sys\n"
       "r, w = os.pipe()\n"
       "if os.fork() == 0:\n"
       "    os.setsid()\n"
       "    if os.fork() == 0:\n"
       "        os.write(w, str(os.getpid()).encode())\n"
       "        os.close(w)\n"
       "        signal.pause()\n"
       "    os._exit(0)\n"
       "os.close(w)\n"
       "open(sys.argv[1], 'w').write(os.read(r, 64).decode())\n",
       0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pid_file = (dir.path() / (std::string(c.limit.count() > 0 ? "escapee" : "daemon") + ".pid")).string();
    const std::string script = write_script(dir, "escape.py", c.script);
    // The limit strikes once the escapee has named itself.
    OsCommandLimits limits{.time_limit = c.limit};
    limits.clock = quorvane::testing::clock_striking_when([&] { return std::filesystem::exists(pid_file); });
    auto answer = execute_os_command("python3", {script, pid_file}, limits);
    EXPECT_EQ(answer.has_value(), c.limit.count() == 0) << (answer ? *answer : answer.error());
    std::string pid_text;
    std::ifstream(pid_file) >> pid_text;
    ASSERT_FALSE(pid_text.empty());
    EXPECT_TRUE(quorvane::testing::process_gone(std::stoi(pid_text)));
  }
}

}  // namespace
