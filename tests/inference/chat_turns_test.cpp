// The user's Stop of a chat turn through the real bridge, against a loopback llama-server that streams
// its answer for as long as the client listens: the stop ends the engine's generation (it sees its
// client go), nothing of the turn is stored, and a stop that comes too late (the answer recorded) or
// too early (the turn not begun) is answered as such. Last, the real llama-server drops a generation
// the user stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>

#include "fakes/test_environment.h"
#include "inference/engine_replies.h"
#include "common/http_client.h"
#include "store/schema.h"
#include "support/bridge_answers.h"
#include "support/bridge_session.h"
#include "support/raw_server.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
namespace qt = quorvane::testing;
using quorvane::testing::BridgeSession;
using quorvane::testing::RawServer;
using quorvane::testing::stored_messages;

class ChatTurnStop : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> settings(uint16_t llama_port) const {
    return {{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama_port)},
            {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}};
  }

  quorvane::testing::TempHome home;
};

TEST_F(ChatTurnStop, StopEndsTheEnginesGenerationAndStoresNothing) {
  // An engine that writes a piece every 20 ms until its client goes (two minutes at most).
  std::atomic<int> pieces_sent{0};
  std::atomic<bool> client_gone{false};
  RawServer llama([&](int fd, const std::string&) {
    RawServer::send_all(fd, qt::streamed_head("text/event-stream"));
    const auto give_up = std::chrono::steady_clock::now() + 2min;
    while (std::chrono::steady_clock::now() < give_up) {
      RawServer::send_all(fd, qt::delta_event("word "));
      ++pieces_sent;
      if (qt::wait_for_client_to_close(fd, 20ms)) {
        client_gone = true;
        return;
      }
    }
  });
  BridgeSession bridge(settings(llama.port()));
  const Json turn{{"prompt", "talk on"}, {"threadId", "t"}, {"turnId", "turn-1"}};
  auto answer = std::async(std::launch::async, [&] { return bridge.invoke("chat_with_ai", turn, 180s); });
  ASSERT_TRUE(qt::eventually([&] { return pieces_sent >= 3; }));
  // Another turn under the same id is refused while this one runs.
  EXPECT_EQ(qt::refusal(bridge.invoke("chat_with_ai", turn)), "A chat turn with this id is already under way.");

  EXPECT_EQ(qt::ok(bridge.invoke("stop_chat_turn_cmd", {{"turnId", "turn-1"}})), Json("stopped"));
  EXPECT_EQ(qt::refusal(answer.get()), "The turn was stopped.");
  EXPECT_TRUE(qt::eventually([&] { return client_gone.load(); }));
  EXPECT_TRUE(stored_messages().empty());
  // Stopping it again changes nothing.
  EXPECT_EQ(qt::ok(bridge.invoke("stop_chat_turn_cmd", {{"turnId", "turn-1"}})), Json("stopped"));
  EXPECT_TRUE(stored_messages().empty());
}

TEST_F(ChatTurnStop, AStopThatComesBeforeItsTurnEndsTheTurnAtOnce) {
  RawServer llama([](int fd, const std::string&) {
    RawServer::send_all(fd, qt::streamed_head("text/event-stream") + qt::delta_event("Hi") + "0\r\n\r\n");
  });
  BridgeSession bridge(settings(llama.port()));
  EXPECT_EQ(qt::ok(bridge.invoke("stop_chat_turn_cmd", {{"turnId", "turn-early"}})), Json("stopped"));
  EXPECT_EQ(qt::refusal(bridge.invoke("chat_with_ai", {{"prompt", "hi"}, {"turnId", "turn-early"}})),
            "The turn was stopped.");
  EXPECT_TRUE(llama.requests().empty());
  EXPECT_TRUE(stored_messages().empty());
  // Other turns are not touched; an id longer than any id the store takes is refused.
  EXPECT_EQ(qt::ok(bridge.invoke("chat_with_ai", {{"prompt", "hi"}, {"turnId", "turn-next"}})), Json("Hi"));
  EXPECT_EQ(qt::refusal(bridge.invoke("stop_chat_turn_cmd", {{"turnId", std::string(4097, 't')}})),
            "The turn id is too long: 4097 bytes, at most 4096 are accepted.");
}

// Once a turn has begun recording its answer, a stop leaves the answer standing and says so, also
// while the store keeps the recording waiting.
TEST_F(ChatTurnStop, AStopAfterTheAnswerWasRecordedSaysSo) {
  RawServer llama([](int fd, const std::string&) {
    RawServer::send_all(fd, qt::streamed_head("text/event-stream") + qt::delta_event("Kept.") + "0\r\n\r\n");
  });
  BridgeSession bridge(settings(llama.port()));
  EXPECT_EQ(qt::ok(bridge.invoke("chat_with_ai", {{"prompt", "one"}, {"turnId", "turn-a"}})), Json("Kept."));
  EXPECT_EQ(qt::ok(bridge.invoke("stop_chat_turn_cmd", {{"turnId", "turn-a"}})), Json("recorded"));

  auto holder = store::Database::open(store::store_database_path());
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
  auto answer = std::async(std::launch::async,
                           [&] { return bridge.invoke("chat_with_ai", {{"prompt", "two"}, {"turnId", "turn-b"}}, 120s); });
  // The routing line is written once the turn has begun recording, before the store is asked.
  ASSERT_TRUE(qt::eventually([&] {
    const auto lines = bridge.other_lines();
    return std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("[ML Engine]"); }) == 2;
  }));
  EXPECT_EQ(qt::ok(bridge.invoke("stop_chat_turn_cmd", {{"turnId", "turn-b"}})), Json("recorded"));
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  EXPECT_EQ(qt::ok(answer.get()), Json("Kept."));
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"default-session|user|one", "default-session|assistant|Kept.",
                                                         "default-session|user|two", "default-session|assistant|Kept."}));
}

// The real llama-server on the tiny model, with one slot as large as the context (the model's training
// context raised to match): left alone, a turn writes until that context is full, tens of thousands of
// tokens, seconds even on a fast machine.
TEST(RealEngineChatTurn, StopEndsTheGenerationInLlamaServer) {
  const auto engines = fakes::real_engines();
  if (!engines) GTEST_SKIP() << "real engines not prepared (no <build>/engines.env): run scripts/engines/prepare.sh";
  quorvane::testing::TempHome home;
  namespace fs = std::filesystem;
  fs::create_directories(home.data_dir() / "bin");
  fs::create_directories(home.data_dir() / "models");
  const fs::path wrapper = home.data_dir() / "bin" / "llama-server";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << engines->at("LLAMA_SERVER_BIN") << "' \"$@\" -t 1 -tb 1 --poll 0 --parallel 1 --override-kv llama.context_length=int:32768\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fs::create_symlink(engines->at("TINY_GGUF_MODEL"), home.data_dir() / "models" / "tiny-llama.gguf");
  const uint16_t port = fakes::unused_port();
  struct EngineCleanup {
    std::string models;
    ~EngineCleanup() { fakes::kill_processes_mentioning(models); }
  } cleanup{(home.data_dir() / "models").string()};
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(port)},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}});
  ASSERT_TRUE(bridge.invoke("set_runtime_memory_config_cmd", {{"idleMinutes", 5}, {"kvPrecision", "q8_0"}, {"ctxSize", 32768}}));
  ASSERT_TRUE(bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny-llama.gguf"}}));
  // The slot of the turn as llama-server reports it.
  const auto slot = [&]() -> std::optional<Json> {
    const auto slots = http_request(HttpRequest{.port = port, .target = "/slots"});
    if (!slots || slots->status != 200) return std::nullopt;
    const auto parsed = parse_json(slots->body);
    if (!parsed || !parsed->is_array() || parsed->empty() || !parsed->front().contains("id_task")) return std::nullopt;
    return parsed->front();
  };
  const auto decoded = [](const Json& state) { return state["next_token"][0]["n_decoded"].get<int64_t>(); };

  auto answer = std::async(std::launch::async, [&] {
    return bridge.invoke("chat_with_ai", {{"prompt", "talk"}, {"turnId", "real-turn"}}, 600s);
  });
  ASSERT_TRUE(qt::eventually([&] {
    const auto now = slot();
    return now && (*now)["is_processing"] == true && decoded(*now) > 0;
  }, 300s)) << "llama-server did not begin the turn";
  EXPECT_EQ(qt::ok(bridge.invoke("stop_chat_turn_cmd", {{"turnId", "real-turn"}})), Json("stopped"));
  EXPECT_EQ(qt::refusal(answer.get()), "The turn was stopped.");
  // The engine drops the task: its slot goes idle long before the context is full.
  ASSERT_TRUE(qt::eventually([&] {
    const auto now = slot();
    return now && (*now)["is_processing"] == false;
  }));
  const auto stopped = slot();
  ASSERT_TRUE(stopped);
  EXPECT_LT(decoded(*stopped) + (*stopped)["n_prompt_tokens"].get<int64_t>(), (*stopped)["n_ctx"].get<int64_t>() / 2)
      << dump_json(*stopped);
  EXPECT_TRUE(stored_messages().empty());
  EXPECT_EQ(qt::ok(bridge.invoke("stop_llama_server_cmd")), Json("Embedded llama-server stopped."));
}

}  // namespace
