// One llama-server per data folder, shared by every process of the application on it: real bridge
// processes on one home with the stand-in as the installed llama-server. A process uses the engine
// another started, whatever its stage; one start serves processes that ask at the same moment; a
// single call's end leaves an engine another process uses; the user's Stop stops the folder's engine
// wherever it was started; an engine whose starter was killed while it loaded is taken over; and no
// idle unload ends the engine under another process's turn or while another process used it lately.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "common/time_format.h"
#include "fakes/test_environment.h"
#include "inference/engine_folder.h"
#include "inference/idle_unload.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_fixture.h"
#include "inference/llama_server_process.h"
#include "inference/llama_server_record.h"
#include "inference/runtime_memory.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using quorvane::testing::BridgeSession;
using quorvane::testing::eventually;
using quorvane::testing::LlamaServerProcess;
namespace fs = std::filesystem;

constexpr const char* kReply = "Hello from the stand-in.";
constexpr auto kPatient = std::chrono::seconds(90);
const Json kTiny = {{"modelId", "custom-tiny.gguf"}};

std::string text_of(const Result<Json>& answer) {
  if (!answer) return "error: " + answer.error();
  return answer->is_string() ? answer->get<std::string>() : dump_json(*answer);
}

class SharedEngine : public LlamaServerProcess {
 protected:
  void TearDown() override {
    fakes::kill_recorded_engines(records);
    other.reset();
    LlamaServerProcess::TearDown();
  }

  // A second process on the same home, with the same settings (debug lines on: they say when a
  // request waits for a load).
  BridgeSession& second(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("QUORVANE_DEBUG", "1");
    other.reset();
    return other.emplace(environment_with(std::move(extra)));
  }
  BridgeSession& first(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("QUORVANE_DEBUG", "1");
    return bridge_with(environment_with(std::move(extra)));
  }

  static bool waits_for_load(BridgeSession& bridge) {
    const auto lines = bridge.error_lines();
    return std::ranges::count(lines, "[Model Manager] A request waits for llama-server to load 'tiny.gguf'.") > 0;
  }

  static Json state(const char* name) {
    return Json({{"state", name}, {"model_id", "custom-tiny.gguf"}, {"model_name", "tiny"}, {"error", nullptr}});
  }

  std::optional<inference::LlamaServerRecord> record() const { return inference::read_llama_server_record(); }

  fs::path listen_file = home.path() / "listen-now";
  fs::path loaded_file = home.path() / "loaded";
  std::optional<BridgeSession> other;
};

// Bridge A's engine serves; a script's single calls use it (a turn, a look) and end without touching
// it; a second session uses it too, and when A ends the engine serves on for that session, which
// stops it as it ends, the last one to use it.
TEST_F(SharedEngine, AProcessThatEndsLeavesTheEngineAnotherProcessUses) {
  BridgeSession& a = first();
  ASSERT_TRUE(a.invoke("start_llama_server_cmd", kTiny));
  ASSERT_EQ(a.invoke("ensure_local_engine_cmd", {{"wait", true}}), state("ready"));
  ASSERT_EQ(engine_pids().size(), 1u);
  const pid_t engine = engine_pids().at(0);
  EXPECT_EQ(record().value().starter_pid, a.pid());

  for (const auto& [command, arguments] : std::vector<std::pair<std::string, Json>>{
           {"chat_with_ai", {{"prompt", "hi"}}}, {"ensure_local_engine_cmd", {{"wait", true}}}}) {
    SCOPED_TRACE(command);
    const quorvane::testing::BridgeCall call = single_call(command, arguments);
    EXPECT_TRUE(call.status.success()) << call.err;
    EXPECT_EQ(call.out.find("Stopped embedded llama-server process."), std::string::npos) << call.out;
    EXPECT_TRUE(fakes::process_alive(engine));
  }
  EXPECT_EQ(text_of(a.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient)), kReply);

  BridgeSession& b = second();
  EXPECT_EQ(b.invoke("ensure_local_engine_cmd"), state("ready"));
  EXPECT_EQ(text_of(b.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient)), kReply);
  EXPECT_TRUE(a.finish().success());
  EXPECT_TRUE(fakes::process_alive(engine));
  EXPECT_EQ(text_of(b.invoke("chat_with_ai", {{"prompt", "again"}}, kPatient)), kReply);
  EXPECT_EQ(engine_pids().size(), 1u);
  EXPECT_TRUE(b.finish().success());
  EXPECT_TRUE(quorvane::testing::process_gone(engine));
  EXPECT_FALSE(record().has_value());
}

// The user's Stop stops the folder's engine, whichever process started it, also while it loads; the
// process that started it is told its start was stopped (not that it failed) and starts it again on
// the next request.
TEST_F(SharedEngine, TheUsersStopStopsTheFoldersEngineWhereverItWasStarted) {
  BridgeSession& a = first({{"QUORVANE_FAKE_ENGINE_LOADED_WHEN", loaded_file.string()}});
  ASSERT_TRUE(a.invoke("set_active_model_cmd", kTiny));
  ASSERT_TRUE(a.invoke("start_llama_server_cmd", kTiny));
  ASSERT_EQ(a.invoke("ensure_local_engine_cmd"), state("starting"));

  const quorvane::testing::BridgeCall stop = single_call("stop_llama_server_cmd", Json::object());
  EXPECT_TRUE(stop.status.success()) << stop.err;
  EXPECT_TRUE(stop.out.ends_with("\n\"Embedded llama-server stopped.\"\n")) << stop.out;
  EXPECT_TRUE(quorvane::testing::process_gone(engine_pids().at(0)));
  EXPECT_FALSE(record().has_value());

  // Until A has seen its engine end, it may still answer from the start that was stopped.
  EXPECT_TRUE(eventually([&] { return a.invoke("ensure_local_engine_cmd") == state("starting") && engine_pids().size() == 2; }))
      << text_of(a.invoke("ensure_local_engine_cmd"));
  std::ofstream(loaded_file) << "loaded";
  EXPECT_EQ(a.invoke("ensure_local_engine_cmd", {{"wait", true}}), state("ready"));
  EXPECT_EQ(text_of(a.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient)), kReply);
  EXPECT_TRUE(single_call("stop_llama_server_cmd", Json::object()).out.ends_with("\"Embedded llama-server stopped.\"\n"));
  EXPECT_EQ(single_call("stop_llama_server_cmd", Json::object()).out, "\"No embedded llama-server was running.\"\n");
}

// A process that stopped the engine was killed after the stop had begun (the record says so) and
// before it removed the record: the process that started the engine is told its start was stopped,
// not that it failed (which it would not try again), and starts it again on the next request.
TEST_F(SharedEngine, AnEngineEndedByAStopCutShortIsNoFailedStart) {
  BridgeSession& a = first({{"QUORVANE_FAKE_ENGINE_LOADED_WHEN", loaded_file.string()}});
  ASSERT_TRUE(a.invoke("set_active_model_cmd", kTiny));
  ASSERT_TRUE(a.invoke("start_llama_server_cmd", kTiny));
  ASSERT_EQ(a.invoke("ensure_local_engine_cmd"), state("starting"));
  auto stopping = record().value();
  stopping.stopping = true;
  ASSERT_TRUE(inference::write_llama_server_record(stopping));
  ASSERT_EQ(::kill(stopping.pid, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return a.invoke("ensure_local_engine_cmd") == state("starting") && engine_pids().size() == 2; }))
      << text_of(a.invoke("ensure_local_engine_cmd"));
}

// Two processes ask for the engine at the same moment (one of them with a turn): one start serves both,
// and each waits until the port opens.
TEST_F(SharedEngine, TwoProcessesAskingAtOnceShareOneStart) {
  const std::vector<std::pair<std::string, std::string>> gated = {
      {"QUORVANE_FAKE_ENGINE_LISTEN_WHEN", listen_file.string()}};
  BridgeSession& a = first(gated);
  BridgeSession& b = second(gated);
  ASSERT_TRUE(a.invoke("set_active_model_cmd", kTiny));
  auto a_waits = std::async(std::launch::async, [&a] {
    return a.invoke("ensure_local_engine_cmd", {{"wait", true}}, kPatient);
  });
  auto b_turn = std::async(std::launch::async, [&b] { return b.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient); });
  ASSERT_TRUE(eventually([&] { return waits_for_load(a) && waits_for_load(b); }))
      << "both processes should wait for one start";
  std::ofstream(listen_file) << "now";
  EXPECT_EQ(a_waits.get(), state("ready"));
  EXPECT_EQ(text_of(b_turn.get()), kReply);
  EXPECT_EQ(engine_pids().size(), 1u);
  EXPECT_TRUE(fakes::process_alive(engine_pids().at(0)));
}

// The process that started the engine is killed while the engine loads its model: the next process
// finds it still loading ("starting", its turns held until /health says ready, not answered offline),
// takes it over, and as the last one to use it stops it when it ends.
TEST_F(SharedEngine, AnEngineStillLoadingWhenItsStarterWasKilledIsTakenOver) {
  ProcessOptions options;
  options.argv = {QUORVANE_BRIDGE_PATH};
  options.extra_env = environment_with({{"QUORVANE_FAKE_ENGINE_LOADED_WHEN", loaded_file.string()}});
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  auto starter = ChildProcess::spawn(options);
  ASSERT_TRUE(starter) << starter.error();
  starter->write_stdin(R"({"id":1,"cmd":"start_llama_server_cmd","args":{"modelId":"custom-tiny.gguf"}})" "\n");
  ASSERT_TRUE(eventually([&] { return record().has_value() && inference::is_port_listening(port); }));
  starter->kill_and_wait();
  const pid_t engine = engine_pids().at(0);
  ASSERT_TRUE(fakes::process_alive(engine));

  BridgeSession& b = second({{"QUORVANE_FAKE_ENGINE_LOADED_WHEN", loaded_file.string()}});
  ASSERT_TRUE(b.invoke("set_active_model_cmd", kTiny));
  EXPECT_EQ(b.invoke("ensure_local_engine_cmd"), state("starting"));
  EXPECT_EQ(b.invoke("ensure_local_engine_cmd", {{"wait", false}}), state("starting"));
  auto turn = std::async(std::launch::async, [&b] { return b.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient); });
  ASSERT_TRUE(eventually([&] { return waits_for_load(b); }));
  EXPECT_TRUE(eventually([&] { return record() && record()->starter_pid == b.pid(); }))
      << "the engine of a killed starter is taken over";
  std::ofstream(loaded_file) << "loaded";
  EXPECT_EQ(text_of(turn.get()), kReply);
  EXPECT_EQ(b.invoke("ensure_local_engine_cmd", {{"wait", true}}), state("ready"));
  EXPECT_EQ(engine_pids().size(), 1u);
  EXPECT_TRUE(b.finish().success());
  EXPECT_TRUE(quorvane::testing::process_gone(engine));
}

// This process's engine, used by another process: the idle unload does not end it while that
// process's turn is under way, nor while its last turn is recent, however long ago this process's own
// last inference was; once the folder has been idle, it does. (The watcher's clock is handed in.)
TEST_F(SharedEngine, NoIdleUnloadUnderAnotherProcesssTurnOrRecentUse) {
  const fs::path replied = home.path() / "replied";
  const auto settings = environment_with({{"QUORVANE_FAKE_ENGINE_REPLY_WHEN", replied.string()}});
  fakes::ScopedEnvironment scoped(settings);
  ASSERT_TRUE(inference::start_llama_server("custom-tiny.gguf"));
  ASSERT_TRUE(eventually([] { return !inference::llama_server_loading(); }));
  inference::set_runtime_memory_config(1, "q8_0", 8192, -1);
  const pid_t engine = engine_pids().at(0);

  BridgeSession& b = second({{"QUORVANE_FAKE_ENGINE_REPLY_WHEN", replied.string()}});
  auto turn = std::async(std::launch::async, [&b] { return b.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient); });
  ASSERT_TRUE(eventually([] { return !inference::hold_idle_turns().has_value(); })) << "the turn holds the engine";
  const uint64_t far_later = epoch_seconds_now() + 3600;
  EXPECT_FALSE(inference::idle_unload_pass(far_later));
  EXPECT_TRUE(fakes::process_alive(engine));
  std::ofstream(replied) << "now";
  EXPECT_EQ(text_of(turn.get()), kReply);

  inference::LAST_INFERENCE_EPOCH.store(epoch_seconds_now() - 3600);  // this process: idle for an hour
  EXPECT_FALSE(inference::idle_unload_pass(epoch_seconds_now()));
  EXPECT_TRUE(fakes::process_alive(engine));
  EXPECT_TRUE(inference::idle_unload_pass(far_later));
  EXPECT_TRUE(quorvane::testing::process_gone(engine));
  inference::set_runtime_memory_config(5, "q8_0", 8192, -1);
}

}  // namespace
