/*
 * Runs the bridge as a child process and talks to it in lines of JSON over pipes. A request gets a
 * fresh id and goes to the child's stdin; one thread reads stdout and files answers by id, while a
 * second collects stderr. Both threads store what they read under `mutex_` and signal `changed_`,
 * on which callers wait. Several threads can therefore wait for their own answers at once. A
 * session ends either through finish(), which lets the child leave by itself, or in the
 * destructor, which kills it.
 */
#include "support/bridge_session.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvane::testing {

BridgeSession::BridgeSession(std::vector<std::pair<std::string, std::string>> extra_env, Launcher launcher)
    : child_([&] {
        ProcessOptions options;
        options.argv = std::move(launcher.argv);
        // The bridge comes last, so a launcher's words stand before it: {"a", "b"} runs "a b
        // <bridge>", and an empty launcher runs the bridge directly.
        options.argv.push_back(QUORVANE_BRIDGE_PATH);
        options.extra_env = std::move(extra_env);
        options.stdin_mode = Stdio::Pipe;
        options.stdout_mode = Stdio::Pipe;
        options.stderr_mode = Stdio::Pipe;
        auto spawned = ChildProcess::spawn(options);
        if (!spawned) throw std::runtime_error("cannot start quorvane-bridge: " + spawned.error());
        return std::move(*spawned);
      }()) {
  // The threads start in the body, once `child_` exists, because they read from its descriptors.
  reader_ = std::thread([this] { read_loop(); });
  error_reader_ = std::thread([this] { read_errors(); });
}

BridgeSession::~BridgeSession() {
  // The kill comes before the joins because the readers sit in read() until the other end of their
  // pipe closes. finish() may already have joined them, hence the checks.
  child_.kill_and_wait();
  if (reader_.joinable()) reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
}

namespace {

// Reads `fd` to its end and hands over each complete line; `on_bytes` sees every chunk first.
void read_lines(int fd, const std::function<void(std::string)>& on_line,
                const std::function<void(std::string_view)>& on_bytes = nullptr) {
  // Holds the unfinished line between reads: "ab\ncd" followed by "e\n" gives "ab" and then "cde".
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file and a read error both stop the loop; leftover text without a newline is not
    // handed over.
    if (n <= 0) break;
    if (on_bytes) on_bytes(std::string_view(buffer, static_cast<size_t>(n)));
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      on_line(std::move(line));
    }
  }
}

}  // namespace

void BridgeSession::read_errors() {
  read_lines(
      child_.stderr_fd(),
      [this](std::string line) {
        std::lock_guard lock(mutex_);
        error_lines_.push_back(std::move(line));
        changed_.notify_all();
      },
      [](std::string_view bytes) { (void)!::write(STDERR_FILENO, bytes.data(), bytes.size()); });
}

void BridgeSession::read_loop() {
  read_lines(child_.stdout_fd(), [this](std::string line) {
    std::lock_guard lock(mutex_);
    all_lines_.push_back(line);
    auto parsed = parse_json(line);
    // An answer is an object with an integer id and either "ok" or "err". Other output, including
    // text that is not JSON, goes to `other_lines_`.
    if (parsed && parsed->is_object() && parsed->contains("id") && (*parsed)["id"].is_number_integer() &&
        (parsed->contains("ok") || parsed->contains("err"))) {
      // The id is copied out before the object is moved away.
      const auto id = (*parsed)["id"].get<int64_t>();
      answers_[id] = std::move(*parsed);
    } else {
      other_lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  });
  std::lock_guard lock(mutex_);
  // Set after the last line has been stored, so whoever sees it knows that no further answer can
  // come.
  closed_ = true;
  changed_.notify_all();
}

void BridgeSession::send_raw(const std::string& line) {
  if (!child_.write_stdin(line + "\n")) throw std::runtime_error("quorvane-bridge stdin is closed");
}

// Unlike send_raw, this adds no newline, so a caller can send part of a line or several at once.
void BridgeSession::send_bytes(std::string_view bytes) {
  if (!child_.write_stdin(bytes)) throw std::runtime_error("quorvane-bridge stdin is closed");
}

Result<Json> BridgeSession::invoke(const std::string& command, const Json& arguments,
                                   std::chrono::milliseconds timeout) {
  int64_t id;
  {
    // The lock covers only the choice of the id. Holding it while writing would keep the reader
    // threads from storing output.
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  Json request = Json::object();
  request["id"] = id;
  request["cmd"] = command;
  request["args"] = arguments;
  send_raw(dump_json(request));
  std::unique_lock lock(mutex_);
  // The wait also ends when stdout closes, so the second test separates a real answer from a
  // closed pipe or a timeout. An answer stored just before the close still counts.
  if (!changed_.wait_for(lock, timeout, [&] { return answers_.contains(id) || closed_; }) || !answers_.contains(id)) {
    return fail("no answer from quorvane-bridge for " + command);
  }
  Json answer = std::move(answers_[id]);
  answers_.erase(id);
  // Presence decides, not the value, so "ok" with null is a success.
  if (answer.contains("ok")) return answer["ok"];
  return fail(answer["err"].get<std::string>());
}

std::vector<std::string> BridgeSession::other_lines() {
  std::lock_guard lock(mutex_);
  return other_lines_;
}

std::vector<std::string> BridgeSession::all_lines() {
  std::lock_guard lock(mutex_);
  return all_lines_;
}

bool BridgeSession::wait_for_line(const std::function<bool(const std::string&)>& match,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Keeps its place between wake-ups, so the wait tests each line once. Lines received before the
  // call count too.
  size_t checked = 0;
  return changed_.wait_for(lock, timeout, [&] {
    for (; checked < all_lines_.size(); ++checked) {
      if (match(all_lines_[checked])) return true;
    }
    return closed_;
  }) && [&] {
    // The wait also succeeds on a closed stdout, so this second pass decides whether a line really
    // matched.
    for (const auto& line : all_lines_) {
      if (match(line)) return true;
    }
    return false;
  }();
}

std::vector<std::string> BridgeSession::error_lines() {
  std::lock_guard lock(mutex_);
  return error_lines_;
}

ExitStatus BridgeSession::finish(std::chrono::milliseconds timeout) {
  // End of input is the child's signal to finish; without it the loop below would normally run to
  // the timeout.
  child_.close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = child_.try_wait()) {
      // Joining first makes sure that the last output is stored before the caller looks at it.
      if (reader_.joinable()) reader_.join();
      if (error_reader_.joinable()) error_reader_.join();
      return *status;
    }
    ::poll(nullptr, 0, 10);
  }
  // After a timeout the reader threads are left for the destructor to join.
  return child_.kill_and_wait();
}

}  // namespace quorvane::testing
