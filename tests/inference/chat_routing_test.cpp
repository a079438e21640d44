#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "fakes/engine_standin.h"
#include "fakes/test_environment.h"
#include "inference/engine_replies.h"
#include "store/chat_store.h"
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

// A llama-server that answers every chat completion with `content` (a JSON value's text).
RawServer llama_answering(const std::string& content_json) {
  // The text is captured by value because the handler runs on after this function has returned.
  return RawServer([content_json](int fd, const std::string&) {
    // The content is inserted as it is, so callers pass JSON text with its own quotes. The reply
    // is one plain JSON body although the bridge asks for a stream, so both forms must be
    // understood.
    const std::string body = R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json + "}}]}";
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
}

std::string body_of_request(const std::string& request) { return fakes::body_of(request); }

// The home is a member, so it exists before a test body starts its bridge and outlasts that
// bridge.
class ChatRouting : public ::testing::Test {
 protected:
  quorvane::testing::TempHome home;
};

TEST_F(ChatRouting, LlamaServerAnswersWithPersonaAndTheTurnIsStored) {
  // A raw string, so the \n is a JSON escape that turns into a line feed in the reply. The outer
  // white space is expected to be gone from the answer.
  RawServer llama = llama_answering(R"("  Hi there \n")");
  // Ollama's port has no listener, so the answer can come from llama-server alone.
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
  // The persona is sent twice, as the system message and again at the head of the user message.
  // Documents are joined by a line of three dashes, and the prompt comes last with its own line
  // break kept.
  EXPECT_EQ(body_of_request(requests[0]),
            R"({"messages":[{"content":"You are an AI assistant in Coach mode. Tone: warm. Be brief.","role":"system"},)"
            R"({"content":"System Instruction: You are an AI assistant in Coach mode. Tone: warm. Be brief.\n\n)"
            R"(Reference Context:\ndoc one\n---\ndoc two\n\nUser Prompt: Context block\nhello","role":"user"}],)"
            R"("stream":true,"temperature":0.7})");
  // The stored question is the bare prompt, without persona or documents, while the stored answer
  // carries the mode prefix just as it was returned.
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"thread-7|user|Context block\nhello",
                                                         "thread-7|assistant|[Coach Mode] Hi there"}));
  bridge.finish();
  bool routed = false;
  for (const auto& line : bridge.other_lines()) {
    // The flag gathers over the lines because other output may stand before or after this one.
    routed |= line == "[ML Engine] Successfully routed prompt to embedded llama-server (port " +
                          std::to_string(llama.port()) + ").";
  }
  EXPECT_TRUE(routed);
}

TEST_F(ChatRouting, PersonalityAndKnowledgeBaseMayComeAsArrays) {
  RawServer llama = llama_answering(R"("Noted.")");
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())}});
  // Fields are taken by position: name, tone, context prompt. The knowledge base has one field,
  // its list of documents, hence the array within an array.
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
  // The count has not moved, so the refused calls did not reach the engine.
  EXPECT_EQ(llama.requests().size(), 1u);
}

TEST_F(ChatRouting, BlankLlamaReplyMovesTheTurnToOllama) {
  // The reply is well formed but holds only white space, which counts as no answer.
  RawServer llama = llama_answering(R"(" \n ")");
  // qwen3:8b is chosen although llama3:8b is listed first.
  fakes::EngineStandIn ollama(fakes::EngineOptions{.tags = {{"llama3:8b", 1}, {"qwen3:8b", 2}},
                                                   .reply = " From Ollama "});
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
  // A null thread id is treated like a missing one and leads to "default-session".
  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}, {"threadId", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "From Ollama");

  const auto requests = ollama.requests();
  ASSERT_EQ(requests.size(), 3u);  // tags, running models, generate
  EXPECT_EQ(requests[0].target, "/api/tags");
  EXPECT_EQ(requests[1].target, "/api/ps");
  EXPECT_EQ(requests[2].target, "/api/generate");
  // With no personality or documents the prompt has just its "User Prompt: " label and there is no
  // system text.
  EXPECT_EQ(requests[2].body, R"({"keep_alive":"30m","model":"qwen3:8b","prompt":"User Prompt: hi","stream":true,"think":false})");
  EXPECT_EQ(stored_messages(),
            (std::vector<std::string>{"default-session|user|hi", "default-session|assistant|From Ollama"}));
}

TEST_F(ChatRouting, EmptyThreadIdIsAThreadOfItsOwn) {
  fakes::EngineStandIn ollama(fakes::EngineOptions{.reply = "ok"});
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(fakes::unused_port())},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())}});
  ASSERT_TRUE(bridge.invoke("chat_with_ai", {{"prompt", "p"}, {"threadId", ""}}));
  // Only a null or absent id is replaced by the default; an empty one is kept, so the thread part
  // before the first bar is empty.
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"|user|p", "|assistant|ok"}));
}

TEST_F(ChatRouting, NoEngineAnswersTheOfflineTextAndStoresNothing) {
  // This Ollama is running but lists no models. The turn counts it as not having responded and
  // gives the OFFLINE error, not the FAILED one.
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

// Answers of minutes arrive in pieces: each wait for the next piece has the read limit, the whole
// answer none. The stand-ins send for longer than the limit in all, with short gaps.
TEST_F(ChatRouting, ALongAnswerFinishesWhileItKeepsComing) {
  std::string reply;
  for (int word = 0; word < 40; ++word) reply += "word" + std::to_string(word) + " ";
  // Forty pieces 100 ms apart take about 4 s, longer than the 3 s limit set below, while each gap
  // stays far under it.
  const fakes::EngineOptions slow{.reply = reply, .stream_events = 40, .stream_gap = 100ms};
  for (const bool through_ollama : {false, true}) {
    SCOPED_TRACE(through_ollama ? "Ollama" : "llama-server");
    fakes::EngineStandIn engine(slow);
    // The engine not under test gets a port without a listener, so each round has a single
    // possible source for the answer.
    const uint16_t nobody = fakes::unused_port();
    BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(through_ollama ? nobody : engine.port())},
                          {"QUORVANE_OLLAMA_PORT", std::to_string(through_ollama ? engine.port() : nobody)},
                          {"QUORVANE_ENGINE_READ_LIMIT_SECS", "3"}});
    const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "tell me"}, {"threadId", "long"}}, 120s);
    ASSERT_TRUE(answer) << answer.error();
    // The reply was built with a space after each word, and the last one is trimmed.
    EXPECT_EQ(*answer, reply.substr(0, reply.size() - 1));
    const auto requests = engine.requests();
    ASSERT_FALSE(requests.empty());
    // The request for the answer is the last one; with Ollama, the model queries come before it.
    EXPECT_NE(requests.back().body.find(R"("stream":true)"), std::string::npos) << requests.back().body;
    // Both rounds share one home and one thread, so the newest message is the one to compare.
    EXPECT_EQ(stored_messages().back(), "long|assistant|" + reply.substr(0, reply.size() - 1));
  }
}

// An engine reached that gives no answer ends the turn within the read limit, says what it did, and
// stores nothing; Ollama is still asked after llama-server.
TEST_F(ChatRouting, AnEngineThatFailsMidAnswerIsNamedWithItsCause) {
  using Respond = RawServer::Respond;
  const std::string sse = qt::streamed_head("text/event-stream");
  // Set on the server's thread and read on the test's, hence atomic. It is declared before the
  // servers whose handlers refer to it, so it outlives them.
  std::atomic<bool> client_closed{false};
  // Sends the given bytes and then stays silent until the bridge closes the connection. This
  // leaves it to the read limit to end the turn.
  const auto then_wait_for_close = [&client_closed](std::string bytes) -> Respond {
    return [&client_closed, bytes](int fd, const std::string&) {
      RawServer::send_all(fd, bytes);
      client_closed = qt::wait_for_client_to_close(fd);
    };
  };
  // Sends the given bytes and returns, with no waiting for the client.
  const auto send = [](std::string bytes) -> Respond {
    return [bytes](int fd, const std::string&) { RawServer::send_all(fd, bytes); };
  };
  const std::string error_body = R"({"error":{"code":500,"message":"boom","type":"server_error"}})";
  std::string long_answer = sse;
  // Nine pieces of 1 MiB exceed the 8 MiB limit on the text of an answer.
  for (int piece = 0; piece < 9; ++piece) long_answer += qt::delta_event(std::string(1 << 20, 'x'));
  struct Case {
    const char* what;
    Respond respond;
    std::string cause;
    bool waits_for_close;
  };
  // The causes separate silence before the first byte from silence after some text. An error event
  // counts as a failure even under status 200 and after text has arrived; the "0" chunk behind it
  // ends the body properly, so the event itself is the cause.
  const std::vector<Case> cases = {
      {"silent before answering", then_wait_for_close(""), "did not begin its answer within 1 s", true},
      {"silent mid-answer", then_wait_for_close(sse + qt::delta_event("Hel") + qt::delta_event("lo")),
       "stopped sending for 1 s", true},
      {"gone mid-answer", send(sse + qt::delta_event("Hel")), "closed the connection before its answer was complete",
       false},
      {"error event", send(sse + qt::delta_event("Hel") +
                           qt::chunk(R"(data: {"error":{"code":500,"message":"Context size has been exceeded."}})"
                                          "\n\n") +
                           "0\r\n\r\n"),
       "answered 200 OK: Context size has been exceeded", false},
      {"error status", send("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(error_body.size()) + "\r\n\r\n" + error_body),
       "answered 500 Internal Server Error: boom", false},
      {"endless answer", send(long_answer), "sent more than 8 MiB of text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, or a close seen in the row before would satisfy the check.
    client_closed = false;
    RawServer llama(c.respond);
    const uint16_t ollama_port = fakes::unused_port();
    BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
                          {"QUORVANE_OLLAMA_PORT", std::to_string(ollama_port)},
                          {"QUORVANE_ENGINE_READ_LIMIT_SECS", "1"}});
    const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, 120s);
    ASSERT_FALSE(answer);
    // Since llama-server was reached, the error is FAILED and not OFFLINE. The part about Ollama
    // shows that it was still tried afterwards.
    EXPECT_EQ(answer.error(), "LOCAL_MODEL_FAILED: llama-server (:" + std::to_string(llama.port()) + ") " + c.cause +
                                  "; Ollama (:" + std::to_string(ollama_port) + ") did not respond.");
    if (c.waits_for_close) {
      // The server's thread notices the close a little after the bridge has answered.
      EXPECT_TRUE(qt::eventually([&] { return client_closed.load(); }));
    }
    EXPECT_TRUE(stored_messages().empty());
  }

  // The same of Ollama, after a llama-server that is not there.
  RawServer ollama([&](int fd, const std::string& request) {
    // The model list and the running models are answered properly, so the turn gets as far as
    // asking for text and fails there.
    if (request.starts_with("GET /api/tags")) {
      const std::string body = R"({"models":[{"name":"qwen3:8b"}]})";
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    } else if (request.starts_with("GET /api/ps")) {
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"models\":[]}");
    } else {
      // Builds the silent handler and runs it at once on this connection.
      then_wait_for_close(qt::streamed_head("application/x-ndjson") + qt::generate_line("Hel"))(fd, request);
    }
  });
  const uint16_t llama_port = fakes::unused_port();
  BridgeSession bridge({{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama_port)},
                        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama.port())},
                        {"QUORVANE_ENGINE_READ_LIMIT_SECS", "1"}});
  const auto answer = bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, 120s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "LOCAL_MODEL_FAILED: llama-server (:" + std::to_string(llama_port) +
                                ") did not respond; Ollama (:" + std::to_string(ollama.port()) +
                                ") stopped sending for 1 s.");
  EXPECT_TRUE(stored_messages().empty());
}

// Another writer holds the store (as a large ingest in another process does): the turn waits for it
// rather than being dropped, and when the wait runs out the answer says the turn was not saved. The
// page's own saves of a turn wait the same way.
class BusyStore : public ChatRouting {
 protected:
  // The database made and prepared by the bridge, then its write lock taken by this process.
  void hold_write_lock(BridgeSession& bridge) {
    // Any store command would do: it makes the bridge create the database file and its tables
    // before this process opens it.
    ASSERT_TRUE(bridge.invoke("fetch_chat_threads_cmd"));
    auto database = store::Database::open(store::store_database_path());
    ASSERT_TRUE(database) << database.error();
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write. Other connections can
    // then not begin one until this transaction ends.
    ASSERT_TRUE(database->execute("BEGIN IMMEDIATE"));
    // Moved into the fixture so that the connection, and with it the lock, outlives this function.
    holder.emplace(std::move(*database));
  }
  // Destroying the connection ends the open transaction, which has changed nothing.
  void release_write_lock() { holder.reset(); }

  RawServer llama = RawServer([](int fd, const std::string&) {
    const std::string body = R"({"choices":[{"message":{"role":"assistant","content":"Stored answer."}}]})";
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  // The wait is given in seconds, as text. It goes to the bridge at its start, so each test picks
  // it before the lock is taken.
  std::vector<std::pair<std::string, std::string>> settings(std::string save_wait) {
    return {{"QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama.port())},
            {"QUORVANE_OLLAMA_PORT", std::to_string(fakes::unused_port())},
            {"QUORVANE_CHAT_SAVE_WAIT_SECS", std::move(save_wait)}};
  }
  std::optional<store::Database> holder;
};

TEST_F(BusyStore, ATurnWaitsForTheStoreAndIsSaved) {
  BridgeSession bridge(settings("120"));
  hold_write_lock(bridge);
  // Runs on its own thread because the call cannot return while the lock is held. The future is
  // declared after the bridge, so it is waited for before the bridge is destroyed.
  auto turn = std::async(std::launch::async, [&] { return bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, 180s); });
  // The engine's line shows that the turn has its answer and has only the saving left before the
  // page's save is sent.
  ASSERT_TRUE(bridge.wait_for_line([](const std::string& line) { return line.starts_with("[ML Engine]"); }, 60s));
  auto page_save = std::async(std::launch::async, [&] {
    return bridge.invoke("save_chat_message_cmd", {{"threadId", "page"}, {"role", "user"}, {"content", "mine"}}, 180s);
  });
  // Held until a write asked after both, which waits the five seconds a store operation otherwise
  // waits, has given up: a turn or page save that waited no longer than that would have failed too.
  EXPECT_EQ(qt::refusal(bridge.invoke("add_task_cmd", {{"text", "probe"}}, 180s)), "database is locked");
  // Both waiting saves can go through from here on, and the results are collected after this.
  // Asking for them earlier would block until their waits ran out.
  release_write_lock();
  EXPECT_EQ(qt::ok(turn.get()), Json("Stored answer."));
  EXPECT_EQ(qt::ok(page_save.get()), Json(nullptr));
  auto stored = stored_messages();
  // Which of the two writers gets the lock first is not fixed, so the messages are sorted before
  // they are compared.
  std::ranges::sort(stored);
  EXPECT_EQ(stored, (std::vector<std::string>{"default-session|assistant|Stored answer.", "default-session|user|hi",
                                              "page|user|mine"}));
}

TEST_F(BusyStore, ATurnTheStoreKeepsRefusingIsAnsweredAsNotSaved) {
  // A wait of one second runs out while the lock is still held.
  BridgeSession bridge(settings("1"));
  hold_write_lock(bridge);
  // The engine's answer is not lost: it is returned with a note at its end giving the store's
  // reason.
  EXPECT_EQ(qt::ok(bridge.invoke("chat_with_ai", {{"prompt", "hi"}}, 120s)),
            Json("Stored answer.\n\n*[This turn could not be saved: database is locked]*"));
  // A page's save has no answer to carry such a note, so it is refused with the same reason.
  EXPECT_EQ(qt::refusal(bridge.invoke("save_chat_message_cmd",
                                      {{"threadId", "page"}, {"role", "user"}, {"content", "mine"}}, 120s)),
            "database is locked");
  release_write_lock();
  // Neither the question nor the answer was stored, so no half of the turn remains.
  EXPECT_TRUE(stored_messages().empty());
}

}  // namespace
