#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>

#include "common/os_error.h"
#include "common/text.h"

extern char** environ;

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attribute and file-action objects for one spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : extra) variables[name] = value;
  std::vector<std::string> result;
  result.reserve(variables.size());
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// --- The keeper of a contained tree -------------------------------------------------------------
// Everything from here to spawn_contained runs in forked copies of a multi-threaded process, so it
// makes system calls only: no allocation, no locks, no C++ library.

// Closes every descriptor from `first` on.
void close_from(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  rlimit limit{};
  const long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? static_cast<long>(limit.rlim_cur)
                        : 65536;
  for (long fd = first; fd < last; ++fd) ::close(static_cast<int>(fd));
}

// Sends SIGKILL to every pid that `fd` lists (numbers separated by blanks).
void kill_listed_pids(int fd) {
  char buffer[4096];
  long pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        in_number = true;
      } else if (in_number) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Writes the decimal digits of `value` at `out`; the position after them.
char* put_number(char* out, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// One record of getdents64.
struct DirectoryEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Without the kernel's list of children: every process whose parent we are, found in /proc.
void kill_children_by_scan(pid_t self) {
  const int directory = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  alignas(8) char entries[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, directory, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(entries + at);
      at += entry->length;
      long pid = 0;
      const char* name = entry->name;
      if (*name == '\0') continue;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name != '\0') continue;
      char path[48] = "/proc/";
      char* end = put_number(path + 6, pid);
      const char kStat[] = "/stat";
      for (size_t i = 0; i < sizeof kStat; ++i) end[i] = kStat[i];
      const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
      if (stat < 0) continue;
      char text[512];
      const ssize_t length = ::read(stat, text, sizeof text - 1);
      ::close(stat);
      if (length <= 0) continue;
      // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
      ssize_t close_paren = length - 1;
      while (close_paren > 0 && text[close_paren] != ')') --close_paren;
      long parent = 0;
      for (ssize_t i = close_paren + 4; i < length && text[i] >= '0' && text[i] <= '9'; ++i) parent = parent * 10 + (text[i] - '0');
      if (parent == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  ::close(directory);
}

// Sends SIGKILL to every child of the calling (single-threaded) process.
void kill_children() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    kill_children_by_scan(::getpid());
    return;
  }
  kill_listed_pids(fd);
  ::close(fd);
}

struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> ends;  // the descriptor for 0, 1, 2; -1: inherit; -2: the null device
  const char* working_dir;  // nullptr: ours
  int report_fd;            // gets errno when the program cannot be started
  pid_t watched_parent;     // the tree ends when this process (our parent) ends; 0: not watched
  int gate_fd = -1;         // the start gate's read end; -1: no gate
  bool ignore_sigpipe = false;
};

// Closes every descriptor from 3 on except `keep_a` and `keep_b` (-1: none).
void close_all_but(int keep_a, int keep_b) {
  if (keep_a > keep_b) std::swap(keep_a, keep_b);
  const int kept[2] = {keep_a, keep_b};
  int from = 3;
  for (const int keep : kept) {
    if (keep < from) continue;
    for (int fd = from; fd < keep; ++fd) ::close(fd);
    from = keep + 1;
  }
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(from), ~0U, 0U) == 0) return;
#endif
  close_from(from);
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// In the program's own process: its streams, its own process group, default signals, then exec.
[[noreturn]] void become_program(const ChildSetup& setup) {
  ::setpgid(0, 0);
  for (int target = 0; target < 3; ++target) {
    int source = setup.ends[static_cast<size_t>(target)];
    if (source == -1) continue;
    if (source == -2) {
      source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (source < 0) report_and_exit(setup.report_fd, errno);
    }
    if (::dup2(source, target) < 0) report_and_exit(setup.report_fd, errno);
  }
  if (setup.gate_fd >= 0) {
    // Waiting may take a while: hold nothing of our parent's meanwhile (its locks, sockets, pipes).
    close_all_but(setup.report_fd, setup.gate_fd);
  } else {
    // Everything else closes on exec (the report pipe too, which tells our parent that exec worked).
#ifdef SYS_close_range
    constexpr unsigned kCloseOnExec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
    if (::syscall(SYS_close_range, 3U, ~0U, kCloseOnExec) != 0)
#endif
    {
      for (int fd = 3; fd < 65536; ++fd) {
        if (fd != setup.report_fd) ::close(fd);
      }
    }
  }
  if (setup.working_dir != nullptr && ::chdir(setup.working_dir) != 0) report_and_exit(setup.report_fd, errno);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &standard, nullptr);
  if (setup.ignore_sigpipe) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignored, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.gate_fd >= 0) {
    ::prctl(PR_SET_NAME, kStartGateName, 0, 0, 0);
    const int at_gate = 0;  // tells our parent that we wait, under the gate's name
    (void)!::write(setup.report_fd, &at_gate, sizeof at_gate);
    char go = 0;
    ssize_t got;
    do {
      got = ::read(setup.gate_fd, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) ::_exit(1);  // our parent ended (or gave up the start) before opening the gate
    ::close(setup.gate_fd);
  }
  ::execve(setup.path, setup.argv, setup.envp);
  report_and_exit(setup.report_fd, errno);
}

// The keeper: subreaper of the program's tree. It waits for the program to end or for SIGTERM (our
// order to kill the tree), then kills every descendant still there (orphans are re-parented to it, so
// they all become its children in turn), and ends as the program ended.
[[noreturn]] void keep_tree(const ChildSetup& setup) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &standard, nullptr);  // children must stay to be waited for
  ::sigaction(SIGTERM, &standard, nullptr);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);

  const pid_t program = ::fork();
  if (program < 0) report_and_exit(setup.report_fd, errno);
  if (program == 0) become_program(setup);
  close_from(3);  // the pipes belong to the program and to our parent

  // Our parent's end: its process descriptor becomes readable when its last thread is gone (whichever
  // thread started us); without one, a parent that is gone shows as a new parent (we were re-parented).
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
  const pid_t parent = setup.watched_parent;
  const int parent_fd = parent > 0 ? open_pidfd(parent) : -1;
  const auto parent_gone = [parent] { return parent > 0 && ::getppid() != parent; };
  const int parent_poll_ms = parent > 0 && parent_fd < 0 ? 1000 : -1;

  for (bool program_ended = false, ordered_to_stop = false; !program_ended && !ordered_to_stop;) {
    // Orphans that ended are reaped; the program is left unreaped, so its group id stays its own until
    // the rest of its group is killed below.
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
      if (ended.si_pid == program) {
        program_ended = true;
        break;
      }
      ::waitpid(ended.si_pid, nullptr, 0);
    }
    if (program_ended) break;
    if (parent_gone()) break;
    if (signals < 0) {
      const timespec second{1, 0};
      siginfo_t info{};
      if (::sigtimedwait(&watched, &info, parent > 0 ? &second : nullptr) == SIGTERM) ordered_to_stop = true;
      continue;
    }
    pollfd waits[2] = {{signals, POLLIN, 0}, {parent_fd, POLLIN, 0}};  // a descriptor of -1 is skipped
    if (::poll(waits, 2, parent_poll_ms) < 0) continue;
    if (waits[1].revents != 0) break;
    if (waits[0].revents != 0) {
      signalfd_siginfo arrived[8];
      const ssize_t got = ::read(signals, arrived, sizeof arrived);
      for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof arrived[0]); ++i) {
        if (arrived[i].ssi_signo == SIGTERM) ordered_to_stop = true;
      }
    }
  }

  // Kill the program's group, then every child we have, round after round: when a process dies, its
  // own children become ours.
  ::kill(-program, SIGKILL);
  int program_status = 0;
  for (;;) {
    kill_children();
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      break;  // no children left
    }
    if (reaped == program) program_status = status;
  }
  if (WIFEXITED(program_status)) ::_exit(WEXITSTATUS(program_status));
  // End by the program's signal, so our parent reads the same status (without a core file).
  const int signal_number = WIFSIGNALED(program_status) ? WTERMSIG(program_status) : SIGKILL;
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::sigaction(signal_number, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::kill(::getpid(), signal_number);
  ::_exit(128 + signal_number);
}

// Starts the keeper (which starts the program); the keeper's pid, or the OS error text when the
// program could not be started.
Result<pid_t> spawn_contained(ChildSetup setup) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error_text());
  setup.report_fd = report[1];
  const pid_t keeper = ::fork();
  if (keeper < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(os_error_text(error));
  }
  if (keeper == 0) keep_tree(setup);
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    while (::waitpid(keeper, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(error));
  }
  return keeper;
}

// The descriptors a forked child puts on 0, 1 and 2 (see ChildSetup::ends): its ends of our pipes, the
// null device, ours inherited, or the descriptor handed over for its standard output.
std::array<int, 3> child_ends(const ProcessOptions& options, const std::array<std::array<int, 2>, 3>& pipes) {
  std::array<int, 3> ends{-1, -1, -1};
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (size_t stream = 0; stream < 3; ++stream) {
    if (modes[stream] == Stdio::Pipe) ends[stream] = stream == 0 ? pipes[stream][0] : pipes[stream][1];
    if (modes[stream] == Stdio::Null) ends[stream] = -2;
  }
  if (options.stdout_descriptor) ends[1] = *options.stdout_descriptor;
  return ends;
}

// Forks a child that sets up its streams and then waits at its start gate; (pid, the gate's write
// end, the report pipe's read end), or the OS error text.
Result<std::tuple<pid_t, int, int>> spawn_gated(const ProcessOptions& options,
                                                const std::array<std::array<int, 2>, 3>& pipes, char* const* argv,
                                                char* const* envp) {
  // The search on PATH happens here, before the fork.
  std::string path = options.argv[0];
  if (path.find('/') == std::string::npos) {
    const auto found = find_on_path(path);
    if (!found) return fail(os_error_text(ENOENT));
    path = found->string();
  }
  int gate[2];
  int report[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return fail(last_os_error_text());
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(gate[0]);
    ::close(gate[1]);
    return fail(os_error_text(error));
  }
  ChildSetup setup{.path = path.c_str(), .argv = argv, .envp = envp, .ends = child_ends(options, pipes),
                   .working_dir = options.working_dir ? options.working_dir->c_str() : nullptr,
                   .report_fd = report[1], .watched_parent = 0, .gate_fd = gate[0],
                   .ignore_sigpipe = options.ignore_broken_pipe};
  const pid_t pid = ::fork();
  if (pid == 0) become_program(setup);
  const int error = errno;
  ::close(gate[0]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(gate[1]);
    ::close(report[0]);
    return fail(os_error_text(error));
  }
  // Its own process group from the start, whichever of us gets there first: a kill of the group
  // right after this return reaches it.
  ::setpgid(pid, pid);
  // It reports 0 once it waits at the gate, or why it could not get there.
  int reported = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &reported, sizeof reported);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof reported) || reported != 0) {
    ::close(gate[1]);
    ::close(report[0]);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(got == static_cast<ssize_t>(sizeof reported) ? reported : ECHILD));
  }
  return std::tuple<pid_t, int, int>{pid, gate[1], report[0]};
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const ProcessOptions& options) {
  if (options.argv.empty()) return fail(os_error_text(EINVAL));
  // A C string ends at a NUL byte: an argument holding one would silently run something else.
  for (const std::string& arg : options.argv) {
    if (arg.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  }

  // Our pipe ends are close-on-exec from birth; the child's ends are dup2'ed onto 0/1/2.
  std::array<std::array<int, 2>, 3> pipes{{{-1, -1}, {-1, -1}, {-1, -1}}};
  // A descriptor of ours for stdout is handed over as the child's end of an "inherited" stream.
  const Stdio stdout_mode = options.stdout_descriptor ? Stdio::Inherit : options.stdout_mode;
  const std::array<Stdio, 3> modes{options.stdin_mode, stdout_mode, options.stderr_mode};
  auto close_pipes = [&] {
    for (auto& pair : pipes) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  for (size_t stream = 0; stream < 3; ++stream) {
    if (modes[stream] != Stdio::Pipe) continue;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      const int error = errno;
      close_pipes();
      return fail(os_error_text(error));
    }
    pipes[stream] = {ends[0], ends[1]};
  }

  SpawnSetup setup;
  for (size_t stream = 0; stream < 3; ++stream) {
    const int target = static_cast<int>(stream);
    if (modes[stream] == Stdio::Pipe) {
      const int child_end = stream == 0 ? pipes[stream][0] : pipes[stream][1];
      posix_spawn_file_actions_adddup2(&setup.actions, child_end, target);
    } else if (modes[stream] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (options.stdout_descriptor) posix_spawn_file_actions_adddup2(&setup.actions, *options.stdout_descriptor, 1);
  // Whatever a library opened without close-on-exec stays with us.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir->c_str());

  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);  // we ignore SIGPIPE; children get the default back
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
  posix_spawnattr_setpgroup(&setup.attributes, 0);  // own process group, led by the child
  posix_spawnattr_setflags(&setup.attributes,
                           static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = merged_environment(options.extra_env);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int gate_fd = -1;
  int report_fd = -1;
  const bool contain = options.contain_tree || options.end_with_application;
  if (options.start_gate) {
    if (contain) {
      close_pipes();
      return fail(os_error_text(EINVAL));
    }
    auto gated = spawn_gated(options, pipes, argv.data(), envp.data());
    if (!gated) {
      close_pipes();
      return fail(gated.error());
    }
    std::tie(pid, gate_fd, report_fd) = *gated;
  } else if (contain) {
    // The search on PATH happens here, before the fork.
    std::string path = options.argv[0];
    if (path.find('/') == std::string::npos) {
      const auto found = find_on_path(path);
      if (!found) {
        close_pipes();
        return fail(os_error_text(ENOENT));
      }
      path = found->string();
    }
    ChildSetup child_setup{.path = path.c_str(), .argv = argv.data(), .envp = envp.data(),
                           .ends = child_ends(options, pipes),
                           .working_dir = options.working_dir ? options.working_dir->c_str() : nullptr,
                           .report_fd = -1,
                           .watched_parent = options.end_with_application ? ::getpid() : 0};
    auto keeper = spawn_contained(child_setup);
    if (!keeper) {
      close_pipes();
      return fail(keeper.error());
    }
    pid = *keeper;
  } else {
    if (options.ignore_broken_pipe) {
      sigemptyset(&default_signals);  // SIGPIPE stays ignored, as it is here
      posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
    }
    const int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (rc != 0) {
      close_pipes();
      return fail(os_error_text(rc));
    }
  }

  ChildProcess child;
  child.pid_ = pid;
  child.gate_fd_ = gate_fd;
  child.report_fd_ = report_fd;
  child.kill_group_on_exit_ = options.kill_group_on_exit;
  child.contained_ = contain;
  child.stdin_fd_ = pipes[0][1];
  child.stdout_fd_ = pipes[1][0];
  child.stderr_fd_ = pipes[2][0];
  close_fd(pipes[0][0]);
  close_fd(pipes[1][1]);
  close_fd(pipes[2][1]);
  if (child.stdin_fd_ >= 0) {
    // Writes never block the caller forever: write_stdin polls.
    ::fcntl(child.stdin_fd_, F_SETFL, ::fcntl(child.stdin_fd_, F_GETFL) | O_NONBLOCK);
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) kill_and_wait();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    gate_fd_ = std::exchange(other.gate_fd_, -1);
    report_fd_ = std::exchange(other.report_fd_, -1);
    kill_group_on_exit_ = other.kill_group_on_exit_;
    contained_ = other.contained_;
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) kill_and_wait();
  close_fds();
}

void ChildProcess::close_fds() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(gate_fd_);  // a child still at its gate then exits by itself
  close_fd(report_fd_);
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

std::pair<int, int> ChildProcess::take_output_fds() {
  return {std::exchange(stdout_fd_, -1), std::exchange(stderr_fd_, -1)};
}

Result<void> ChildProcess::open_start_gate() {
  if (gate_fd_ < 0) return {};
  const char go = 1;
  ssize_t written;
  do {
    written = ::write(gate_fd_, &go, 1);
  } while (written < 0 && errno == EINTR);
  const int write_error = written == 1 ? 0 : errno;
  close_fd(gate_fd_);
  // The report pipe closes on exec; before that the child writes why it could not start.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report_fd_, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close_fd(report_fd_);
  if (got == static_cast<ssize_t>(sizeof error)) {
    wait();
    return fail(os_error_text(error));
  }
  if (write_error != 0) {  // it was gone before it could be let through
    kill_and_wait();
    return fail(os_error_text(write_error));
  }
  return {};
}

bool ChildProcess::write_stdin(std::string_view data) {
  while (!data.empty()) {
    if (stdin_fd_ < 0) return false;
    const ssize_t written = ::write(stdin_fd_, data.data(), data.size());
    if (written >= 0) {
      data.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd waiter{stdin_fd_, POLLOUT, 0};
    if (::poll(&waiter, 1, 1000) < 0 && errno != EINTR) return false;
    if (try_wait()) return false;  // the reader is gone
  }
  return true;
}

void ChildProcess::kill_tree() {
  if (pid_ <= 0 || status_) return;
  if (contained_) {
    ::kill(pid_, SIGTERM);  // the keeper kills the tree and then ends
  } else {
    ::kill(-pid_, SIGKILL);
  }
}

ExitStatus ChildProcess::reap(bool blocking, bool& done) {
  done = false;
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (blocking ? 0 : WNOHANG);
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || info.si_pid == 0) {
    if (rc != 0) {  // not our child any more (already reaped elsewhere): treat as gone
      done = true;
      status_ = ExitStatus{};
      return *status_;
    }
    return {};
  }
  // The leader has exited but is not reaped yet, so its group id cannot be reused: kill the rest.
  if (kill_group_on_exit_) ::kill(-pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = status_from_wait(raw);
  done = true;
  return *status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  bool done = false;
  ExitStatus status = reap(false, done);
  if (!done) return std::nullopt;
  return status;
}

ExitStatus ChildProcess::wait() {
  if (status_) return *status_;
  bool done = false;
  return reap(true, done);
}

void ChildProcess::release() {
  if (pid_ > 0 && !status_) {
    std::thread([pid = pid_] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  close_fds();
}

ExitStatus ChildProcess::kill_and_wait() {
  kill_tree();
  return wait();
}

Result<ProgramOutput> run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessOptions process;
  process.argv = argv;
  process.contain_tree = true;
  process.end_with_application = true;
  process.working_dir = options.working_dir;
  process.extra_env = options.extra_env;
  process.stdin_mode = options.stdin_data.empty() ? Stdio::Null : Stdio::Pipe;
  auto spawned = ChildProcess::spawn(process);
  if (!spawned) return fail(spawned.error());
  ChildProcess& child = *spawned;

  // The limit reads its own clock (tests may hand one in); the grace periods below are real time.
  const auto limit_now = [&options] { return now_from(options.clock); };
  const bool limited = options.time_limit.has_value();
  const Clock::time_point deadline = limited ? limit_now() + *options.time_limit : Clock::time_point::max();
  const int pidfd = open_pidfd(child.pid());

  ProgramOutput output;
  std::string raw_out;
  std::string raw_err;
  std::string_view pending_input = options.stdin_data;
  int out_fd = child.stdout_fd();
  int err_fd = child.stderr_fd();
  int in_fd = child.stdin_fd();
  std::optional<Clock::time_point> drain_deadline;  // bounded drain after the child is gone

  auto read_into = [&](int& fd, std::string& sink) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const size_t room = options.max_output_bytes > sink.size() ? options.max_output_bytes - sink.size() : 0;
      const size_t take = std::min(room, static_cast<size_t>(n));
      sink.append(buffer, take);
      if (take < static_cast<size_t>(n)) output.truncated = true;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd = -1;  // EOF; the descriptor itself is closed by the child object
    }
  };

  while (out_fd >= 0 || err_fd >= 0) {
    const auto now = Clock::now();
    const auto limit_time = limited ? limit_now() : now;
    if (limited && limit_time >= deadline && !output.timed_out) {
      output.timed_out = true;
      child.kill_tree();
      drain_deadline = now + std::chrono::seconds(2);
    }
    if (drain_deadline && now >= *drain_deadline) break;
    if (in_fd >= 0 && pending_input.empty()) {
      child.close_stdin();
      in_fd = -1;
    }

    std::vector<pollfd> waiters;
    if (out_fd >= 0) waiters.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) waiters.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) waiters.push_back({in_fd, POLLOUT, 0});
    if (pidfd >= 0 && !child.try_wait()) waiters.push_back({pidfd, POLLIN, 0});

    int wait_ms = pidfd >= 0 ? 1000 : 20;
    auto limit_wait = [&](Clock::time_point until, Clock::time_point from) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - from).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    };
    if (limited && !output.timed_out) limit_wait(deadline, limit_time);
    if (drain_deadline) limit_wait(*drain_deadline, now);

    const int ready = ::poll(waiters.data(), waiters.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (const auto& waiter : waiters) {
      if (waiter.revents == 0) continue;
      if (waiter.fd == out_fd) {
        read_into(out_fd, raw_out);
      } else if (waiter.fd == err_fd) {
        read_into(err_fd, raw_err);
      } else if (waiter.fd == in_fd) {
        const ssize_t written = ::write(in_fd, pending_input.data(), pending_input.size());
        if (written > 0) {
          pending_input.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
          pending_input = {};  // the child closed its stdin
        }
      }
    }
    // Once the child is gone (its group killed with it), whatever still holds the pipes gets a
    // bounded grace period to flush.
    if (!drain_deadline && child.try_wait()) drain_deadline = Clock::now() + std::chrono::seconds(2);
  }

  // Both streams ended, but closing them is not exiting: a child that is still on its way out (or
  // that closed its output early) is waited for within the time limit before anything is killed.
  while (!output.timed_out && !child.try_wait()) {
    const auto now = limit_now();
    if (limited && now >= deadline) {
      output.timed_out = true;
      break;
    }
    int wait_ms = 20;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 1, pidfd >= 0 ? 1000 : 20));
    } else if (pidfd >= 0) {
      wait_ms = 1000;
    }
    if (pidfd >= 0) {
      pollfd waiter{pidfd, POLLIN, 0};
      ::poll(&waiter, 1, wait_ms);
    } else {
      ::poll(nullptr, 0, wait_ms);
    }
  }
  output.status = child.kill_and_wait();
  if (pidfd >= 0) ::close(pidfd);
  output.stdout_text = decode_utf8_lossy(raw_out);
  output.stderr_text = decode_utf8_lossy(raw_err);
  return output;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  if (program.empty()) return std::nullopt;
  auto executable = [](const std::filesystem::path& candidate) {
    std::error_code error;
    return std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path candidate(program);
    if (executable(candidate)) return candidate;
    return std::nullopt;
  }
  const char* path_variable = std::getenv("PATH");
  std::string_view search = path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = search.find(':');
    const std::string_view entry = search.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(entry.empty() ? "." : std::string(entry)) / std::string(program);
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace quorvane
