#pragma once
// Drives a real quorvane-bridge process over its JSON-lines protocol, the way integration tests and
// scripts use it. The child inherits the test's environment (use TempHome for a fresh HOME).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "common/result.h"

namespace quorvane::testing {

// The MCP reply limit for bridges that start real server programs: node alone can take longer than the
// product's 15 s to start on a busy machine, and a server that really hangs still fails within the
// test's own 60 s wait.
inline const std::pair<std::string, std::string> kPatientMcpReplies{"QUORVANE_MCP_REPLY_LIMIT_SECS", "45"};

class BridgeSession {
 public:
  // A program (with its arguments) that starts the bridge, such as prlimit.
  struct Launcher {
    std::vector<std::string> argv;
  };

  explicit BridgeSession(std::vector<std::pair<std::string, std::string>> extra_env = {}, Launcher launcher = {});
  ~BridgeSession();
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  // Sends one call and waits for its answer: the value, or the error text.
  Result<Json> invoke(const std::string& command, const Json& arguments = Json::object(),
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Sends a raw line (for protocol tests); answers are read with wait_for_line.
  void send_raw(const std::string& line);
  // Sends bytes as they are, without ending a line (a line sent in pieces).
  void send_bytes(std::string_view bytes);

  // Every stdout line that was not an answer (diagnostics, events), in order.
  std::vector<std::string> other_lines();
  // Every stdout line, answers included, in order.
  std::vector<std::string> all_lines();
  // Waits until some stdout line (answers included) satisfies `match`.
  bool wait_for_line(const std::function<bool(const std::string&)>& match,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Standard-error lines so far (debug lines among them). Standard error is also passed on to the
  // test's own as it arrives.
  std::vector<std::string> error_lines();

  pid_t pid() const { return child_.pid(); }

  // Closes stdin and waits for the process to exit; its exit status.
  ExitStatus finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void read_loop();
  void read_errors();

  ChildProcess child_;
  std::thread reader_;
  std::thread error_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int64_t, Json> answers_;
  std::vector<std::string> all_lines_;
  std::vector<std::string> other_lines_;
  std::vector<std::string> error_lines_;
  bool closed_ = false;
  int64_t next_id_ = 1;
};

}  // namespace quorvane::testing
