#pragma once
// The stand-in as the installed llama-server: a fresh home whose bin folder holds it and whose models
// folder holds custom model files; every stand-in started is recorded (pid and command line), and
// killed at the end whatever happened.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process.h"
#include "fakes/test_environment.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::testing {

namespace fs = std::filesystem;

// What a single call of the bridge printed, and how it ended.
struct BridgeCall {
  ExitStatus status;
  std::string out;
  std::string err;
};

// `quorvane-bridge COMMAND 'ARGUMENTS'`, as a script runs it: its output is read to its end (which comes
// once the call has ended and nothing else holds its streams), then it is reaped.
inline BridgeCall run_bridge_call(const std::string& command, const Json& arguments,
                                  std::vector<std::pair<std::string, std::string>> settings) {
  ProcessOptions options;
  options.argv = {QUORVANE_BRIDGE_PATH, command, dump_json(arguments)};
  options.extra_env = std::move(settings);
  auto call = ChildProcess::spawn(options);
  if (!call) return BridgeCall{.status = {}, .out = {}, .err = call.error()};
  BridgeCall output;
  int fds[2] = {call->stdout_fd(), call->stderr_fd()};
  std::string* sinks[2] = {&output.out, &output.err};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((fds[0] >= 0 || fds[1] >= 0) && std::chrono::steady_clock::now() < until) {
    pollfd waits[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(waits, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || waits[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i] = -1;
      }
    }
  }
  output.status = fds[0] < 0 && fds[1] < 0 ? call->wait() : call->kill_and_wait();
  return output;
}

class LlamaServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.data_dir() / "bin");
    fs::create_directories(home.data_dir() / "models");
    fs::create_symlink(QUORVANE_FAKE_ENGINE_PATH, home.data_dir() / "bin" / "llama-server");
    std::ofstream(home.data_dir() / "models" / "tiny.gguf") << "GGUF";
  }
  // The stand-ins hold the bridge's stdout open, so they go before the bridge does.
  void TearDown() override {
    fakes::kill_recorded_engines(records);
    session.reset();
  }

  BridgeSession& bridge_with(std::vector<std::pair<std::string, std::string>> settings) {
    session.reset();
    session.emplace(std::move(settings));
    return *session;
  }
  BridgeSession& bridge() { return bridge_with(environment()); }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(port)},
            {"QUORVANE_OLLAMA_PORT", std::to_string(ollama_port)},
            {"QUORVANE_FAKE_ENGINE_ARGV_FILE", records.string()}};
  }
  std::vector<std::pair<std::string, std::string>> environment_with(
      std::vector<std::pair<std::string, std::string>> extra) const {
    auto settings = environment();
    settings.insert(settings.end(), extra.begin(), extra.end());
    return settings;
  }

  // The stand-ins started so far, in order.
  std::vector<pid_t> engine_pids() const {
    std::vector<pid_t> pids;
    for (const auto& record : fakes::engine_records(records)) pids.push_back(record["pid"].get<pid_t>());
    return pids;
  }
  // `quorvane-bridge COMMAND 'ARGUMENTS'` on this home, with this test's settings.
  BridgeCall single_call(const std::string& command, const Json& arguments,
                         std::vector<std::pair<std::string, std::string>> extra = {}) const {
    return run_bridge_call(command, arguments, environment_with(std::move(extra)));
  }

  // The model file the n-th stand-in was started with.
  std::string engine_model(size_t n) const { return fakes::engine_records(records).at(n)["argv"][1].get<std::string>(); }

  TempHome home;
  fs::path records = home.path() / "engine-records.jsonl";
  uint16_t port = fakes::unused_port();
  uint16_t ollama_port = fakes::unused_port();  // nothing answers there
  std::optional<BridgeSession> session;
};

}  // namespace quorvane::testing
