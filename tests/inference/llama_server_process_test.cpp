#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/http_client.h"
#include "fakes/test_environment.h"
#include "inference/idle_unload.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_fixture.h"
#include "inference/llama_server_process.h"
#include "inference/runtime_memory.h"
#include "store/chat_store.h"
#include "support/raw_server.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::BridgeSession;
using quorvane::testing::LlamaServerProcess;
namespace fs = std::filesystem;

// Follows one set of settings from the bridge command to the engine's arguments, then stops the
// engine twice: the first stop ends the process, and the second finds nothing and says so without
// being an error.
TEST_F(LlamaServerProcess, StartsWithTheSettingsAndStops) {
  BridgeSession& bridge = this->bridge();
  // This has to come before the start, because the engine gets its settings as command line
  // arguments. The precision is renamed on the way: "fp16" here is expected as "f16" for both
  // cache types, and 0 layers as "-ngl 0".
  ASSERT_TRUE(bridge.invoke("set_runtime_memory_config_cmd",
                            {{"idleMinutes", 5}, {"kvPrecision", "fp16"}, {"ctxSize", 4096}, {"gpuLayers", 0}}));
  const auto started = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Embedded llama-server started on :" + std::to_string(port) + " with 'tiny.gguf' (ctx=4096, kv=f16)");

  const auto lines = fakes::engine_records(records);
  ASSERT_EQ(lines.size(), 1u);
  const std::string model = (home.data_dir() / "models" / "tiny.gguf").string();
  // The whole array is compared, so the order counts too. Other tests pick arguments out by
  // position, and a new or moved argument must be carried over to them.
  EXPECT_EQ(lines[0]["argv"], Json({"-m", model, "--port", std::to_string(port), "--host", "127.0.0.1", "--ctx-size",
                                    "4096", "--cache-type-k", "f16", "--cache-type-v", "f16", "-ngl", "0", "-t", "4"}));
  EXPECT_EQ(bridge.invoke("get_system_ai_status_cmd").value()["active_model_id"], "custom-tiny.gguf");

  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("Embedded llama-server stopped."));
  EXPECT_FALSE(fakes::process_alive(lines[0]["pid"].get<pid_t>()));
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("No embedded llama-server was running."));
}

// No settings are sent, so the arguments show the defaults of a fresh home. The model is named by
// its bare file name, which is accepted just like the "custom-" form.
TEST_F(LlamaServerProcess, AutomaticGpuLayersAndAPlainFileName) {
  BridgeSession& bridge = this->bridge();
  ASSERT_TRUE(bridge.invoke("start_llama_server_cmd", {{"modelId", "tiny.gguf"}}));
  const auto lines = fakes::engine_records(records);
  ASSERT_EQ(lines.size(), 1u);
  const auto& argv = lines[0]["argv"];
  // Positions follow the full command line of the test above: 7 is the value after --ctx-size, 9
  // the one after --cache-type-k and 13 the one after -ngl.
  EXPECT_EQ(argv[7], "8192");
  EXPECT_EQ(argv[9], "q8_0");
  EXPECT_EQ(argv[13], "auto");
}

// A start replaces the running child even for the same model, and the old child is ended before
// the new model is known to be usable. A failed start therefore leaves no engine at all, rather
// than the previous one.
TEST_F(LlamaServerProcess, ASecondStartStopsTheFirstChildEvenWhenItFails) {
  BridgeSession& bridge = this->bridge();
  ASSERT_TRUE(bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}}));
  ASSERT_TRUE(bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}}));
  // The records file keeps ended engines as well, so two lines mean two starts, not two running
  // engines. The pids tell which of them is alive.
  auto lines = fakes::engine_records(records);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(fakes::process_alive(lines[0]["pid"].get<pid_t>()));
  EXPECT_TRUE(fakes::process_alive(lines[1]["pid"].get<pid_t>()));

  const auto missing = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-absent.gguf"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Model file 'absent.gguf' is not installed in " + (home.data_dir() / "models").string() +
                                 ". Please download it first.");
  EXPECT_FALSE(fakes::process_alive(lines[1]["pid"].get<pid_t>()));
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("No embedded llama-server was running."));
}

// These ids are refused before any engine is started. The name checks cover an empty name after
// the prefix, "..", and both kinds of slash, the backslash also without the prefix. The last two
// are presets: one has no model file to run, and the other has a file that is not in the models
// folder.
TEST_F(LlamaServerProcess, RefusedStarts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"custom-", "Invalid custom model filename."},
      {"custom-a..b.gguf", "Invalid custom model filename."},
      {"custom-x/tiny.gguf", "Invalid custom model filename."},
      {"x\\tiny.gguf", "Invalid custom model filename."},
      {"ollama-qwen3", "Preset has no GGUF filename"},
      {"deepseek-r1-1.5b-q4", "Model file 'deepseek-r1-distill-qwen-1.5b.Q4_K_M.gguf' is not installed in " +
                                  (home.data_dir() / "models").string() + ". Please download it first."},
  };
  BridgeSession& bridge = this->bridge();
  for (const auto& [id, error] : cases) {
    const auto answer = bridge.invoke("start_llama_server_cmd", {{"modelId", id}});
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), error) << id;
  }
  // Checked once after the loop, as the file gathers the starts of all cases: a single engine
  // started by any of them would show here.
  EXPECT_TRUE(fakes::engine_records(records).empty());
}

// Two reasons a start cannot go ahead although the model file is there: no program to run, and a
// port that is already taken.
TEST_F(LlamaServerProcess, MissingProgramAndBusyPortAreErrors) {
  fs::remove(home.data_dir() / "bin" / "llama-server");
  // With the link removed, a llama-server elsewhere on the machine's own PATH could still be
  // found. The short PATH given to the bridge keeps the result from depending on what is installed
  // there.
  auto without_program = environment();
  without_program.emplace_back("PATH", "/usr/bin:/bin");
  {
    // The block limits this reference: the next bridge is made by resetting the same session,
    // after which the reference would dangle.
    BridgeSession& bridge = bridge_with(without_program);
    const auto answer = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "llama-server binary was not found. Please install or place llama-server.exe in "
              "%LOCALAPPDATA%\\Quorvane\\bin");
    EXPECT_EQ(bridge.invoke("get_system_ai_status_cmd").value()["llama_server_installed"], false);
  }
  fs::create_symlink(QUORVANE_FAKE_ENGINE_PATH, home.data_dir() / "bin" / "llama-server");
  quorvane::testing::RawServer squatter([](int, const std::string&) {});
  // The port must be changed before the bridge is made, because the environment is built from this
  // field at that moment and a running bridge would keep the old number.
  port = squatter.port();
  BridgeSession& bridge = this->bridge();
  const auto answer = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Another program is already listening on 127.0.0.1:" + std::to_string(port) +
                                "; llama-server was not started.");
  EXPECT_TRUE(fakes::engine_records(records).empty());
}

// Runs the unload pass in the test process with invented times, so that minutes pass without
// waiting. The environment is scoped because these direct calls need the same port and records
// file that a bridge would be given.
TEST_F(LlamaServerProcess, IdleUnloadAfterTheConfiguredMinutes) {
  fakes::ScopedEnvironment scoped(environment());
  ASSERT_TRUE(inference::start_llama_server("custom-tiny.gguf"));
  // A model being loaded is never unloaded; its idle time counts from the moment it serves.
  ASSERT_TRUE(quorvane::testing::eventually([] { return !inference::llama_server_loading(); }));
  const auto pid = fakes::engine_records(records).at(0)["pid"].get<pid_t>();
  // The base for the times below. It has to be above zero, since zero stands for "no inference
  // yet" and would block every unload.
  const uint64_t started = inference::LAST_INFERENCE_EPOCH.load();
  ASSERT_GT(started, 0u);

  inference::set_runtime_memory_config(0, "q8_0", 8192, -1);
  EXPECT_FALSE(inference::idle_unload_pass(started + 100000));  // 0 minutes: never
  inference::set_runtime_memory_config(1, "q8_0", 8192, -1);
  EXPECT_FALSE(inference::idle_unload_pass(started + 59));
  // Moves the last use to +30, so the pass at +60 sees only 30 idle seconds and the one at +90
  // sees 60, exactly the one minute allowed. The limit is inclusive: 59 seconds keep the engine,
  // 60 unload it.
  inference::LAST_INFERENCE_EPOCH.store(started + 30);  // an inference meanwhile
  EXPECT_FALSE(inference::idle_unload_pass(started + 60));
  EXPECT_TRUE(inference::llama_child_present());
  EXPECT_TRUE(inference::idle_unload_pass(started + 90));
  EXPECT_FALSE(inference::llama_child_present());
  EXPECT_FALSE(fakes::process_alive(pid));
  // The idle time is long past the limit by now, so false here means that a pass reports true only
  // when it really ended a child.
  EXPECT_FALSE(inference::idle_unload_pass(started + 200));  // nothing left to unload

  inference::LAST_INFERENCE_EPOCH.store(0);
  ASSERT_TRUE(inference::start_llama_server("custom-tiny.gguf"));
  ASSERT_TRUE(quorvane::testing::eventually([] { return !inference::llama_server_loading(); }));
  // Cleared again after the load, because the end of a load sets the time from which idleness
  // counts. Without this the pass below would see a real last use and unload.
  inference::LAST_INFERENCE_EPOCH.store(0);  // never an inference: nothing is unloaded
  // The largest possible time makes any real last use look idle for ages, so only the rule for
  // zero can hold the unload back.
  EXPECT_FALSE(inference::idle_unload_pass(UINT64_MAX));
  EXPECT_EQ(inference::stop_llama_server(), "Embedded llama-server stopped.");
  // This setting belongs to the process and outlives the test, so the one-minute limit is not left
  // behind for tests that run later in it.
  inference::set_runtime_memory_config(5, "q8_0", 8192, -1);
}

TEST_F(LlamaServerProcess, TheRunningWatcherLeavesARecentlyUsedChild) {
  auto settings = environment();
  // A check every 50 ms lets the test see several of them in a moment. It changes how often the
  // watcher looks, not how long the engine may idle.
  settings.emplace_back("QUORVANE_IDLE_CHECK_INTERVAL_MS", "50");
  settings.emplace_back("QUORVANE_DEBUG", "1");  // each check leaves a debug line
  BridgeSession& bridge = bridge_with(settings);
  ASSERT_TRUE(bridge.invoke("set_runtime_memory_config_cmd", {{"idleMinutes", 1}, {"kvPrecision", "q8_0"}, {"ctxSize", 2048}}));
  ASSERT_TRUE(bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}}));
  // An idle minute is long; the watcher's own clock is the system's, so only its quiet passes are seen
  // here: two checks after the start leave the child, as inference is recent.
  const auto checks = [&] {
    // Counts over all error lines so far, so the number only grows and two readings can be
    // compared.
    const auto lines = bridge.error_lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("[VRAM-SLEEP] idle check at "); });
  };
  // Taken after the start, so that checks made while there was no child yet do not count towards
  // the two awaited.
  const auto before = checks();
  ASSERT_TRUE(quorvane::testing::eventually([&] { return checks() >= before + 2; }));
  for (const auto& line : bridge.error_lines()) EXPECT_FALSE(line.ends_with(": unloaded")) << line;
  const auto pid = fakes::engine_records(records).at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(fakes::process_alive(pid));
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("Embedded llama-server stopped."));
}

// The real llama-server built for the tests, on the tiny generated model.
class RealLlamaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without prepared engines the test is skipped before any folder is made, and the test body
    // does not run.
    engines = fakes::real_engines();
    if (!engines) GTEST_SKIP() << "real engines not prepared (no <build>/engines.env): run scripts/engines/prepare.sh";
    fs::create_directories(home.data_dir() / "bin");
    fs::create_directories(home.data_dir() / "models");
    // The real engine with the app's command line, plus the test's own bound on its work: one thread
    // that sleeps while idle (the app's four spinning threads crawl on a small, busy machine) and a cap
    // on generated tokens (the random model would otherwise talk until its context is full).
    const fs::path wrapper = home.data_dir() / "bin" / "llama-server";
    // The extra options come after the app's own, so "-t 1" follows and overrides its "-t 4". With
    // exec the engine takes over the shell's process, so the pid the bridge started is the engine
    // itself. The unnamed stream is closed at the end of the statement, which leaves the script
    // complete before it is run.
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << (*engines)["LLAMA_SERVER_BIN"]
                           << "' \"$@\" -t 1 -tb 1 --poll 0 -n 16\n";
    // A file written through a stream is not executable, so the bridge could not run the script
    // without this.
    fs::permissions(wrapper, fs::perms::owner_all);
    // The link gives the model a path inside this test's home. That path appears on the engine's
    // command line and is how these tests find their own engine among other processes.
    fs::create_symlink((*engines)["TINY_GGUF_MODEL"], home.data_dir() / "models" / "tiny-llama.gguf");
  }
  void TearDown() override {
    // The real engine writes no records, so it is found by the models folder on its command line.
    // This also runs after a skipped setup, when there is neither an engine nor a session.
    fakes::kill_processes_mentioning((home.data_dir() / "models").string());
    session.reset();
  }

  bool wait_until_loaded() {
    return quorvane::testing::eventually([&] {
      // A refused connection gives no response and a loading engine answers with another status;
      // both just mean another try.
      auto health = http_request(HttpRequest{.port = port, .target = "/health"});
      return health && health->status == 200;
    });
  }

  // Declared before the session, so it is destroyed after it and the folder outlasts the bridge
  // that uses it.
  quorvane::testing::TempHome home;
  std::optional<std::map<std::string, std::string>> engines;
  uint16_t port = fakes::unused_port();
  std::optional<BridgeSession> session;
};

// Takes one loaded engine through a chat turn and then through the gateway, so both ways in are
// tried against real model output. The text is random, so only its presence, storage and framing
// are checked.
TEST_F(RealLlamaServer, ChatTurnIsAnsweredAndStored) {
  // The engine bounds its own work (see SetUp), so a starved machine still answers well within the
  // chat's time limit; that limit has its own test with a stand-in that never answers.
  BridgeSession& bridge = session.emplace(std::vector<std::pair<std::string, std::string>>{
      {"QUORVANE_LLAMA_SERVER_PORT", std::to_string(port)},
      {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}});
  ASSERT_TRUE(bridge.invoke("set_runtime_memory_config_cmd", {{"idleMinutes", 5}, {"kvPrecision", "q8_0"}, {"ctxSize", 2048}}));
  const auto started = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny-llama.gguf"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Embedded llama-server started on :" + std::to_string(port) +
                          " with 'tiny-llama.gguf' (ctx=2048, kv=q8_0)");
  ASSERT_TRUE(wait_until_loaded());

  const auto status = bridge.invoke("get_system_ai_status_cmd");
  EXPECT_EQ((*status)["llama_server_running"], true);
  EXPECT_EQ((*status)["active_engine"], "llama_cpp");

  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hello"}, {"threadId", "real"}},
                                    std::chrono::seconds(90));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_string());
  EXPECT_FALSE(answer->get<std::string>().empty());
  // The store is read by the test process itself, not asked of the bridge, so this shows that the
  // turn was really saved. It holds the prompt first, then the same text that the caller received.
  const auto history = store::get_chat_history();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].content, "hello");
  EXPECT_EQ((*history)[1].content, answer->get<std::string>());
  EXPECT_EQ((*history)[1].thread_id, "real");

  // Other programs reach the same model through the gateway, streamed and whole, request after request
  // (the gateway keeps its connections to llama-server open between them).
  const auto gateway = bridge.invoke("start_openai_api_server_cmd", {{"port", 0}});
  ASSERT_TRUE(gateway) << gateway.error();
  // The gateway was asked for port 0, which leaves the choice of a free port to it, so the number
  // to connect to is known only from its answer.
  const uint16_t gateway_port = (*gateway)["port"];
  // Four rounds of a streamed and then a whole request make eight in a row, so each kind follows
  // the other. Leftovers of one answer on a kept connection would spoil the next.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string body = R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":4,"stream":true})";
    const std::string streamed = fakes::raw_exchange(
        gateway_port, "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(streamed.starts_with("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: http://localhost:1420\r\n"))
        << streamed;
    EXPECT_NE(streamed.find("chat.completion.chunk"), std::string::npos);
    EXPECT_NE(streamed.find("data: [DONE]"), std::string::npos);
    // The caller's connection is closed after each answer, even though the gateway's own
    // connection to the engine stays open.
    EXPECT_NE(streamed.find("\r\nConnection: close\r\n"), std::string::npos) << streamed;
    const std::string whole_body = R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":4})";
    const std::string whole = fakes::raw_exchange(
        gateway_port, "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(whole_body.size()) + "\r\n\r\n" + whole_body);
    // The body must parse as one JSON document, which it would not if stream pieces or chunk sizes
    // were mixed into it.
    const auto completion = parse_json(fakes::body_of(whole));
    ASSERT_TRUE(completion) << whole;
    EXPECT_EQ((*completion)["object"], "chat.completion") << whole;
  }
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("Embedded llama-server stopped."));
}

// Two processes on one data folder share the real engine: a script's single call is answered by the
// engine a session started, and its end leaves that engine serving; the session's next turn is answered
// by the same engine, and the session's end, the last use, stops it.
TEST_F(RealLlamaServer, ASingleCallUsesAnotherProcesssEngineAndLeavesItServing) {
  // Built once and used for both processes: they can share an engine only if they look for it on
  // the same port.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"QUORVANE_LLAMA_SERVER_PORT", std::to_string(port)},
      {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}};
  BridgeSession& bridge = session.emplace(settings);
  ASSERT_TRUE(bridge.invoke("set_runtime_memory_config_cmd", {{"idleMinutes", 5}, {"kvPrecision", "q8_0"}, {"ctxSize", 2048}}));
  const auto started = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny-llama.gguf"}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(wait_until_loaded());
  const std::string models = (home.data_dir() / "models").string();
  // The list of pids is kept, not just their number, so the later comparisons would also notice an
  // engine that was replaced by a new one.
  const auto engines_before = fakes::processes_mentioning(models);
  ASSERT_EQ(engines_before.size(), 1u);

  // This returns once the call's process has ended, so the checks below see what its exit left
  // behind.
  const auto call = quorvane::testing::run_bridge_call("chat_with_ai", {{"prompt", "hello"}, {"threadId", "script"}}, settings);
  EXPECT_TRUE(call.status.success()) << call.err;
  EXPECT_NE(call.out.find("[ML Engine] Successfully routed prompt to embedded llama-server"), std::string::npos) << call.out;
  // Looks for the message of a stop in the call's own output, while the pids below show that the
  // engine did survive.
  EXPECT_EQ(call.out.find("Stopped embedded llama-server process."), std::string::npos) << call.out;
  EXPECT_EQ(fakes::processes_mentioning(models), engines_before);

  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hello again"}}, std::chrono::seconds(90));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(fakes::processes_mentioning(models), engines_before);
  // The session is ended here rather than in the teardown, which would kill the engine itself and
  // hide whether the last use had stopped it.
  EXPECT_TRUE(bridge.finish().success());
  EXPECT_TRUE(quorvane::testing::eventually([&] { return fakes::processes_mentioning(models).empty(); }));
}

}  // namespace
