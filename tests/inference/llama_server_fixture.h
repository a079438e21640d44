#pragma once
// The stand-in as the installed llama-server: a fresh home whose bin folder holds it and whose models
// folder holds custom model files; every stand-in started is recorded (pid and command line), and
// killed at the end whatever happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/test_environment.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::testing {

namespace fs = std::filesystem;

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
  // The model file the n-th stand-in was started with.
  std::string engine_model(size_t n) const { return fakes::engine_records(records).at(n)["argv"][1].get<std::string>(); }

  TempHome home;
  fs::path records = home.path() / "engine-records.jsonl";
  uint16_t port = fakes::unused_port();
  uint16_t ollama_port = fakes::unused_port();  // nothing answers there
  std::optional<BridgeSession> session;
};

}  // namespace quorvane::testing
