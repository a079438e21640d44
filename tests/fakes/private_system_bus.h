#pragma once
// A private D-Bus daemon standing in for the system bus, optionally with the logind stand-in on it
// (quorvane-login1-standin). Point DBUS_SYSTEM_BUS_ADDRESS at `address()` and the code under test
// talks to it instead of the machine's system bus; the stand-in's event lines can be awaited.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/result.h"

namespace quorvane::fakes {

class PrivateSystemBus {
 public:
  // Starts the daemon in `dir`; with `with_logind`, also the logind stand-in, once it owns its name.
  static Result<std::unique_ptr<PrivateSystemBus>> start(const std::filesystem::path& dir, bool with_logind);
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& address() const { return address_; }
  // Waits until the stand-in printed `count` lines in all that start with `prefix`; all such lines.
  std::vector<std::string> wait_for_lines(const std::string& prefix, size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The stand-in's lines so far that start with `prefix`.
  std::vector<std::string> lines(const std::string& prefix);

 private:
  PrivateSystemBus() = default;
  void read_logind();

  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> logind_;
  std::string address_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane::fakes
