#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "fakes/engine_standin.h"
#include "fakes/test_environment.h"
#include "store/chat_store.h"
#include "support/bridge_session.h"
#include "support/raw_server.h"
#include "support/temp_home.h"

namespace {

using namespace quorvane;
using quorvane::testing::BridgeSession;
using quorvane::testing::RawServer;

// A llama-server that answers every chat completion with `content` (a JSON value's text).
RawServer llama_answering(const std::string& content_json) {
  return RawServer([content_json](int fd, const std::string&) {
    const std::string body = R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json + "}}]}";
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
}

std::string body_of_request(const std::string& request) { return fakes::body_of(request); }

std::vector<std::string> stored_messages() {
  std::vector<std::string> lines;
  auto history = store::get_chat_history();
  EXPECT_TRUE(history) << history.error();
  if (history) {
    for (const auto& message : *history) lines.push_back(message.thread_id + "|" + message.role + "|" + message.content);
  }
  return lines;
}

class ChatRouting : public ::testing::Test {
 protected:
  quorvane::testing::TempHome home;
};

TEST_F(ChatRouting, LlamaServerAnswersWithPersonaAndTheTurnIsStored) {
  RawServer llama = llama_answering(R"("  Hi there \n")");
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}});
  const Json args = {{"prompt", "Context block\nhello"},
                     {"personality", {{"name", "Coach"}, {"tone", "warm"}, {"context_prompt", "Be brief."}}},
                     {"kb", {{"documents", {"doc one", "doc two"}}}},
                     {"threadId", "thread-7"}};
  const auto answer = bridge.invoke("chat_with_ai", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "[Coach Mode] Hi there");

  const auto requests = llama.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: QuorvaneLlamaServerClient/1.0\r\n"), std::string::npos);
  EXPECT_EQ(body_of_request(requests[0]),
            R"({"messages":[{"content":"You are an AI assistant in Coach mode. Tone: warm. Be brief.","role":"system"},)"
            R"({"content":"System Instruction: You are an AI assistant in Coach mode. Tone: warm. Be brief.\n\n)"
            R"(Reference Context:\ndoc one\n---\ndoc two\n\nUser Prompt: Context block\nhello","role":"user"}],)"
            R"("stream":false,"temperature":0.7})");
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"thread-7|user|Context block\nhello",
                                                         "thread-7|assistant|[Coach Mode] Hi there"}));
  bridge.finish();
  bool routed = false;
  for (const auto& line : bridge.other_lines()) {
    routed |= line == "[ML Engine] Successfully routed prompt to embedded llama-server (port " +
                          std::to_string(llama.port()) + ").";
  }
  EXPECT_TRUE(routed);
}

TEST_F(ChatRouting, PersonalityAndKnowledgeBaseMayComeAsArrays) {
  RawServer llama = llama_answering(R"("Noted.")");
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}});
  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"},
                                                     {"personality", {"Coder", "dry", "Be brief."}},
                                                     {"kb", Json::array({Json::array({"doc"})})}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "[Coder Mode] Noted.");
  ASSERT_EQ(llama.requests().size(), 1u);
  EXPECT_NE(body_of_request(llama.requests()[0]).find(R"("You are an AI assistant in Coder mode. Tone: dry. Be brief.")"),
            std::string::npos);
  EXPECT_NE(body_of_request(llama.requests()[0]).find(R"(Reference Context:\ndoc\n\nUser Prompt: hi)"), std::string::npos);

  // An array of another length, or with a field that is not text, is refused by the bridge.
  for (const Json& personality : {Json::array({"Coder", "dry"}), Json::array({"Coder", "dry", "Be brief.", "x"}),
                                  Json::array({"Coder", 1, "Be brief."})}) {
    const auto refused = bridge.invoke("chat_with_ai", {{"prompt", "hi"}, {"personality", personality}});
    ASSERT_FALSE(refused) << personality;
    EXPECT_TRUE(refused.error().starts_with("invalid args `personality` for command `chat_with_ai`")) << refused.error();
  }
  EXPECT_EQ(llama.requests().size(), 1u);
}

TEST_F(ChatRouting, BlankLlamaReplyMovesTheTurnToOllama) {
  RawServer llama = llama_answering(R"(" \n ")");
  fakes::EngineStandIn ollama(fakes::EngineOptions{.tags = {{"llama3:8b", 1}, {"qwen3:8b", 2}},
                                                   .reply = " From Ollama "});
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}, {"threadId", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "From Ollama");

  const auto requests = ollama.requests();
  ASSERT_EQ(requests.size(), 3u);  // tags, running models, generate
  EXPECT_EQ(requests[0].target, "/api/tags");
  EXPECT_EQ(requests[1].target, "/api/ps");
  EXPECT_EQ(requests[2].target, "/api/generate");
  EXPECT_EQ(requests[2].body, R"({"keep_alive":"30m","model":"qwen3:8b","prompt":"User Prompt: hi","stream":false,"think":false})");
  EXPECT_EQ(stored_messages(),
            (std::vector<std::string>{"default-session|user|hi", "default-session|assistant|From Ollama"}));
}

TEST_F(ChatRouting, EmptyThreadIdIsAThreadOfItsOwn) {
  fakes::EngineStandIn ollama(fakes::EngineOptions{.reply = "ok"});
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(fakes::unused_port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
  ASSERT_TRUE(bridge.invoke("chat_with_ai", {{"prompt", "p"}, {"threadId", ""}}));
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"|user|p", "|assistant|ok"}));
}

TEST_F(ChatRouting, NoEngineAnswersTheOfflineTextAndStoresNothing) {
  fakes::EngineStandIn empty_ollama(fakes::EngineOptions{.tags = {}});
  const uint16_t llama_port = fakes::unused_port();
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama_port)},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(empty_ollama.port())}});
  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "LOCAL_MODEL_OFFLINE: Neither local llama-server (:" + std::to_string(llama_port) +
                                ") nor Ollama (:" + std::to_string(empty_ollama.port()) + ") responded.");
  ASSERT_EQ(empty_ollama.requests().size(), 1u);  // no models: "/api/ps" is not asked
  EXPECT_EQ(empty_ollama.requests()[0].target, "/api/tags");
  EXPECT_TRUE(stored_messages().empty());
}

TEST_F(ChatRouting, AnEngineThatNeverAnswersIsGivenUpAfterItsTimeLimit) {
  // The real limit on purpose: a llama-server that takes the request and never replies.
  RawServer silent([](int fd, const std::string&) {
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  const uint16_t ollama_port = fakes::unused_port();
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(silent.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama_port)}});
  const auto started = std::chrono::steady_clock::now();
  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, std::chrono::minutes(5));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "LOCAL_MODEL_OFFLINE: Neither local llama-server (:" + std::to_string(silent.port()) +
                                ") nor Ollama (:" + std::to_string(ollama_port) + ") responded.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));  // not given up early
  EXPECT_EQ(silent.requests().size(), 1u);
  EXPECT_TRUE(stored_messages().empty());
}

}  // namespace
