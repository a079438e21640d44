// The local engine on demand, through the real bridge with the stand-in as the installed llama-server:
// requests start it for the active model (once, however many ask), wait while it opens its port or
// loads its model, are told why when it cannot start, and find it again after an idle unload, a change
// of the active model or its death.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "fakes/test_environment.h"
#include "inference/chat_routing.h"
#include "inference/idle_unload.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_fixture.h"
#include "inference/llama_server_process.h"
#include "inference/llama_server_record.h"
#include "inference/model_files.h"
#include "inference/runtime_memory.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::BridgeSession;
using quorvane::testing::eventually;
using quorvane::testing::LlamaServerProcess;
namespace fs = std::filesystem;

constexpr const char* kReply = "Hello from the stand-in.";

// A bridge answer as text, for messages that say what came instead: the string, or the error.
std::string text_of(const Result<Json>& answer) {
  if (!answer) return "error: " + answer.error();
  return answer->is_string() ? answer->get<std::string>() : dump_json(*answer);
}
constexpr auto kPatient = std::chrono::seconds(90);

class EngineOnDemand : public LlamaServerProcess {
 protected:
  // A bridge whose debug lines say when a request waits for a start.
  BridgeSession& bridge_with_debug(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("QUORVANE_DEBUG", "1");
    return bridge_with(environment_with(std::move(extra)));
  }

  size_t waiting_requests() {
    const auto lines = session->error_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(),
                                          "[Model Manager] A request waits for llama-server to load 'tiny.gguf'."));
  }

  // A chat completion through the gateway, in the background: the raw reply.
  std::future<std::string> completion_through(uint16_t gateway, bool streamed = false) {
    return std::async(std::launch::async, [gateway, streamed] {
      const std::string body = std::string(R"({"messages":[{"role":"user","content":"hi"}])") +
                               (streamed ? R"(,"stream":true})" : "}");
      return fakes::raw_exchange(gateway, "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    });
  }

  uint16_t start_gateway(BridgeSession& bridge) {
    const auto gateway = bridge.invoke("start_openai_api_server_cmd", {{"port", 0}});
    EXPECT_TRUE(gateway) << gateway.error();
    return gateway ? static_cast<uint16_t>((*gateway)["port"].get<int>()) : 0;
  }

  std::string offline_text() const {
    return "LOCAL_MODEL_OFFLINE: Neither local llama-server (:" + std::to_string(port) + ") nor Ollama (:" +
           std::to_string(ollama_port) + ") responded.";
  }

  fs::path listen_file = home.path() / "listen-now";
};

// Chat turns and an API request arrive while nothing runs: one llama-server is started for the active
// model, whose port opens only later; all of them wait for it, and so does the user's own start of the
// same model (it joins instead of killing the load to begin it again).
TEST_F(EngineOnDemand, RequestsShareOneStartAndWaitUntilThePortOpens) {
  BridgeSession& bridge = bridge_with_debug({{"QUORVANE_FAKE_ENGINE_LISTEN_WHEN", listen_file.string()}});
  ASSERT_TRUE(bridge.invoke("set_active_model_cmd", {{"modelId", "custom-tiny.gguf"}}));
  const uint16_t gateway = start_gateway(bridge);

  auto chat = [&bridge](std::string prompt) {
    return std::async(std::launch::async, [&bridge, prompt] {
      return bridge.invoke("chat_with_ai", {{"prompt", prompt}}, kPatient);
    });
  };
  auto first = chat("one");
  auto second = chat("two");
  auto api = completion_through(gateway);
  ASSERT_TRUE(eventually([&] { return waiting_requests() >= 3; }))
      << "the requests did not wait for a start: " << ::testing::PrintToString(bridge.other_lines());
  auto launched = std::async(std::launch::async, [&bridge] {
    return bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}}, kPatient);
  });
  const auto state = bridge.invoke("ensure_local_engine_cmd");
  EXPECT_EQ(state, Json({{"state", "starting"}, {"model_id", "custom-tiny.gguf"}, {"model_name", "tiny"}, {"error", nullptr}}));

  std::ofstream(listen_file) << "now";
  EXPECT_EQ(text_of(first.get()), kReply);
  EXPECT_EQ(text_of(second.get()), kReply);
  const std::string reply = api.get();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find(kReply), std::string::npos) << reply;
  const auto launch_answer = launched.get();
  ASSERT_TRUE(launch_answer) << launch_answer.error();
  EXPECT_EQ(engine_pids().size(), 1u);
  EXPECT_TRUE(fakes::process_alive(engine_pids().at(0)));
  EXPECT_EQ(bridge.invoke("ensure_local_engine_cmd", {{"wait", true}}).value()["state"], "ready");
}

// The port opens at once, but the model loads for a while (503 "Loading model" meanwhile): requests
// are held until it serves, whoever started it, instead of passing the 503 on or answering offline.
TEST_F(EngineOnDemand, ALoadingModelHoldsRequestsUntilItServes) {
  const fs::path loaded = home.path() / "loaded";
  BridgeSession& bridge = bridge_with_debug({{"QUORVANE_FAKE_ENGINE_LOADED_WHEN", loaded.string()}});
  const uint16_t gateway = start_gateway(bridge);
  const auto launched = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
  ASSERT_TRUE(launched) << launched.error();

  auto whole = completion_through(gateway);
  auto streamed = completion_through(gateway, true);
  auto chat = std::async(std::launch::async, [&bridge] { return bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient); });
  ASSERT_TRUE(eventually([&] { return waiting_requests() >= 3; })) << "the requests did not wait for the load";
  std::ofstream(loaded) << "loaded";

  const std::string whole_reply = whole.get();
  EXPECT_TRUE(whole_reply.starts_with("HTTP/1.1 200")) << whole_reply;
  EXPECT_NE(whole_reply.find(kReply), std::string::npos) << whole_reply;
  const std::string streamed_reply = streamed.get();
  EXPECT_TRUE(streamed_reply.starts_with("HTTP/1.1 200")) << streamed_reply;
  EXPECT_NE(streamed_reply.find("data: [DONE]"), std::string::npos) << streamed_reply;
  EXPECT_EQ(text_of(chat.get()), kReply);
  EXPECT_EQ(engine_pids().size(), 1u);
}

// A llama-server that exits at once: the chat and the API are told why, and the start is not tried
// again for the same model, program and settings (no loop hammering a broken model); a change of the
// settings, or the user's own start, tries again.
TEST_F(EngineOnDemand, AFailedStartIsToldWithItsCauseAndNotRepeated) {
  BridgeSession& bridge = bridge_with(environment_with({{"QUORVANE_FAKE_ENGINE_EXIT_STATUS", "3"}}));
  ASSERT_TRUE(bridge.invoke("set_active_model_cmd", {{"modelId", "custom-tiny.gguf"}}));
  const std::string cause = "llama-server exited before listening on :" + std::to_string(port) + " (exit status 3).";
  const std::string told = offline_text() + " llama-server could not be started with 'tiny.gguf': " + cause;

  for (int turn = 0; turn < 2; ++turn) {
    const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), told) << turn;
  }
  EXPECT_EQ(engine_pids().size(), 1u);
  EXPECT_EQ(bridge.invoke("ensure_local_engine_cmd", {{"wait", false}}),
            Json({{"state", "failed"}, {"model_id", "custom-tiny.gguf"}, {"model_name", "tiny"}, {"error", cause}}));

  const uint16_t gateway = start_gateway(bridge);
  const std::string reply = completion_through(gateway).get();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable")) << reply;
  const auto error = parse_json(fakes::body_of(reply));
  ASSERT_TRUE(error) << reply;
  EXPECT_EQ((*error)["error"]["code"], "model_not_loaded");
  EXPECT_TRUE((*error)["error"]["message"].get<std::string>().ends_with(
      "llama-server could not be started with 'tiny.gguf': " + cause))
      << reply;
  EXPECT_EQ(engine_pids().size(), 1u);

  ASSERT_TRUE(bridge.invoke("set_runtime_memory_config_cmd", {{"idleMinutes", 5}, {"kvPrecision", "q8_0"}, {"ctxSize", 4096}}));
  EXPECT_FALSE(bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient));
  EXPECT_EQ(engine_pids().size(), 2u);
  (void)bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
  EXPECT_EQ(engine_pids().size(), 3u);
}

// After the user made another model the active one, the engine runs that model (the old one is
// stopped at once), without a restart of the application; after the child dies, the next request
// starts it again.
TEST_F(EngineOnDemand, FollowsTheActiveModelAndComesBackAfterItsChildDied) {
  std::ofstream(home.data_dir() / "models" / "other.Q4_K_M.gguf") << "GGUF";
  BridgeSession& bridge = this->bridge();
  ASSERT_TRUE(bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}}));
  EXPECT_EQ(text_of(bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient)), kReply);
  ASSERT_EQ(engine_pids().size(), 1u);

  ASSERT_TRUE(bridge.invoke("set_active_model_cmd", {{"modelId", "custom-other.Q4_K_M.gguf"}}));
  EXPECT_FALSE(fakes::process_alive(engine_pids().at(0)));
  EXPECT_EQ(bridge.invoke("ensure_local_engine_cmd", {{"wait", true}}).value()["model_name"], "other");
  EXPECT_EQ(text_of(bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient)), kReply);
  ASSERT_EQ(engine_pids().size(), 2u);
  EXPECT_EQ(engine_model(1), (home.data_dir() / "models" / "other.Q4_K_M.gguf").string());

  ::kill(engine_pids().at(1), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    return !inference::process_start_ticks(engine_pids().at(1)) && !inference::is_port_listening(port);
  }));
  EXPECT_EQ(text_of(bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, kPatient)), kReply);
  ASSERT_EQ(engine_pids().size(), 3u);
  EXPECT_EQ(engine_model(2), (home.data_dir() / "models" / "other.Q4_K_M.gguf").string());
}

// The idle unload frees the model; the next turn loads it again (the watcher's clock is handed in).
TEST_F(EngineOnDemand, ATurnAfterTheIdleUnloadLoadsTheModelAgain) {
  fakes::ScopedEnvironment scoped(environment());
  ASSERT_TRUE(inference::start_llama_server("custom-tiny.gguf"));
  ASSERT_TRUE(eventually([] { return !inference::llama_server_loading(); }));
  inference::set_runtime_memory_config(1, "q8_0", 8192, -1);
  ASSERT_TRUE(inference::idle_unload_pass(inference::LAST_INFERENCE_EPOCH.load() + 60));
  EXPECT_FALSE(fakes::process_alive(engine_pids().at(0)));

  const auto answer = inference::generate_response("hi", std::nullopt, std::nullopt, std::string("after-sleep"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kReply);
  ASSERT_EQ(engine_pids().size(), 2u);
  EXPECT_TRUE(fakes::process_alive(engine_pids().at(1)));
  EXPECT_EQ(inference::stop_llama_server(), "Embedded llama-server stopped.");
  inference::set_runtime_memory_config(5, "q8_0", 8192, -1);
}

}  // namespace
