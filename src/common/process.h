#pragma once
// Runs outside programs: an argument vector (never a shell), close-on-exec for every descriptor we own,
// its own process group so a time-out or the end of an exchange kills the whole tree, default SIGPIPE
// in the child, output drained from both pipes and decoded as UTF-8 with invalid bytes replaced.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace quorvane {

enum class Stdio { Pipe, Inherit, Null };

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program; searched on PATH when it has no '/'
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> extra_env;  // added to (or replacing in) our environment
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // When set, the child's standard output is this descriptor of ours (a file we opened for it) and
  // `stdout_mode` is not used.
  std::optional<int> stdout_descriptor;
  // When the child exits, whatever it left running in its process group is killed too. Off only for
  // launchers whose whole point is to leave something running (a desktop opener).
  bool kill_group_on_exit = true;
  // Contains everything the child starts, also what leaves its process group or session (setsid, a
  // daemon's double fork): a small keeper process, the subreaper of the tree, stands between us and the
  // child, and when the child ends or the tree is killed it kills every descendant left.
  bool contain_tree = false;
  // The tree (contained, as above) also ends when this process ends, however it ends (kill -9 too):
  // the keeper watches us, not the thread that started it, so a pool thread that retires takes
  // nothing with it.
  bool end_with_application = false;
  // The child waits, before it runs the program, until the parent opens its start gate
  // (ChildProcess::open_start_gate): the parent can first record what it starts. A parent that ends
  // before that takes the waiting child with it (it exits without running the program). Meanwhile the
  // child holds none of our descriptors but its standard streams, and shows kStartGateName as its name
  // (from before spawn() returns).
  // Not with contain_tree or end_with_application.
  bool start_gate = false;
  // The program starts with SIGPIPE ignored instead of the default: a write to an output whose reader
  // has gone fails instead of ending it (a server that may outlive the process that reads its log).
  bool ignore_broken_pipe = false;
};

// The name (as /proc/<pid>/comm shows it) of a child waiting at its start gate.
inline constexpr const char* kStartGateName = "quorvane-gate";

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = -1;        // exit code when `exited`
  int signal = 0;       // terminating signal otherwise
  bool success() const { return exited && code == 0; }
};

// A started child. The destructor kills its process group and reaps it unless it was released.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  // Hands the stdout and stderr pipe ends to the caller, who closes them ({-1, -1} when not piped).
  std::pair<int, int> take_output_fds();

  // Lets a child spawned with a start gate run its program; the error text when it could not be
  // started (the child is then reaped). Does nothing for a child without a gate or once opened.
  Result<void> open_start_gate();

  // Writes all of `data` to the child's stdin; false when the pipe is closed or broken.
  bool write_stdin(std::string_view data);

  // Kills the whole tree: SIGKILL to the process group (the child and everything it started that
  // stayed in the group), or, when contained, the keeper's order to kill every descendant.
  void kill_tree();

  // Exit status without blocking; nullopt while running. Once it has exited, the rest of its group
  // is killed before the child is reaped, so no grandchild outlives the exchange.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Kills the tree and reaps the child.
  ExitStatus kill_and_wait();
  // Gives up ownership: the destructor will neither kill nor wait for the child. A background thread
  // reaps it when it ends, so it never lingers as a zombie.
  void release();

 private:
  ChildProcess() = default;
  void close_fds();
  ExitStatus reap(bool blocking, bool& done);

  pid_t pid_ = -1;  // the keeper's when the tree is contained
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int gate_fd_ = -1;    // the start gate's write end, until it is opened
  int report_fd_ = -1;  // where a gated child reports that its program could not be started
  bool kill_group_on_exit_ = true;
  bool contained_ = false;
  std::optional<ExitStatus> status_;
};

struct RunOptions {
  std::optional<std::chrono::milliseconds> time_limit;  // kills the tree when reached
  TimeSource clock;                                      // what `time_limit` reads (common/clock.h)
  std::string stdin_data;                                // written, then stdin is closed
  size_t max_output_bytes = 64 * 1024 * 1024;            // per stream; more is read and dropped
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

struct ProgramOutput {
  ExitStatus status;
  std::string stdout_text;  // decoded UTF-8 (lossy)
  std::string stderr_text;
  bool timed_out = false;
  bool truncated = false;  // a stream exceeded max_output_bytes
};

// Runs a program to completion (or its time limit) and collects both streams, its whole tree contained
// (ProcessOptions::contain_tree) and ending with this process: nothing it starts outlives it or us,
// whatever process group or session it moves to. Fails only when the program cannot be started; the
// error is the OS error text.
Result<ProgramOutput> run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The absolute path of `program` found on PATH, like `which`; nullopt when absent.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace quorvane
