#include "fakes/private_system_bus.h"

#include <unistd.h>

#include <fstream>

namespace quorvane::fakes {
namespace fs = std::filesystem;
namespace {

// Reads one line (without its line feed) from a pipe; nullopt at its end.
std::optional<std::string> read_line(int fd) {
  // Reading byte by byte leaves whatever follows the line feed in the pipe for the next call. Text
  // cut off by the end still counts as a line, and an empty line is an empty string, not nullopt.
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

Result<std::unique_ptr<PrivateSystemBus>> PrivateSystemBus::start(const fs::path& dir, bool with_logind) {
  std::unique_ptr<PrivateSystemBus> bus(new PrivateSystemBus());
  const fs::path config = dir / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><listen>unix:path="
                        << (dir / "system_bus_socket").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"false\"/>"
                           "<allow receive_sender=\"*\"/></policy></busconfig>\n";
  ProcessOptions daemon;
  // With --nofork the daemon stays the spawned child itself, so killing that child ends the bus.
  daemon.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"};
  daemon.stderr_mode = Stdio::Inherit;
  auto started = ChildProcess::spawn(daemon);
  if (!started) return fail("cannot start dbus-daemon: " + started.error());
  bus->daemon_.emplace(std::move(*started));
  auto address = read_line(bus->daemon_->stdout_fd());
  if (!address || address->empty()) return fail("dbus-daemon printed no address");
  bus->address_ = *address;
  if (!with_logind) return bus;

  ProcessOptions logind;
  logind.argv = {QUORVANE_LOGIN1_STANDIN_PATH, bus->address_};
  logind.stderr_mode = Stdio::Inherit;
  auto standin = ChildProcess::spawn(logind);
  if (!standin) return fail("cannot start the logind stand-in: " + standin.error());
  bus->logind_.emplace(std::move(*standin));
  // Started only after logind_ is set, because the thread reads it without the lock. The raw
  // pointer stays valid when the unique_ptr is moved, and the destructor joins the thread.
  bus->reader_ = std::thread([raw = bus.get()] { raw->read_logind(); });
  if (bus->wait_for_lines("ready", 1).empty()) return fail("the logind stand-in did not take its name");
  return bus;
}

PrivateSystemBus::~PrivateSystemBus() {
  if (logind_) logind_->kill_and_wait();
  if (reader_.joinable()) reader_.join();
  if (daemon_) daemon_->kill_and_wait();
}

void PrivateSystemBus::read_logind() {
  // The blocking read happens outside the lock, so searches go on while no line arrives.
  while (auto line = read_line(logind_->stdout_fd())) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(*line));
    changed_.notify_all();
  }
}

std::vector<std::string> PrivateSystemBus::lines(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const auto& line : lines_) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

std::vector<std::string> PrivateSystemBus::wait_for_lines(const std::string& prefix, size_t count,
                                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::vector<std::string> found;
  // Each wake-up collects afresh, so no line is counted twice, and lines from before the call
  // count too. On a timeout the result holds fewer than `count` lines, which callers must check.
  changed_.wait_for(lock, timeout, [&] {
    found.clear();
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found.size() >= count;
  });
  return found;
}

}  // namespace quorvane::fakes
