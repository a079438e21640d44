/*
 * Exercises the OpenAI-compatible gateway from outside: each test starts it in this process,
 * writes raw HTTP to its loopback port and checks the bytes that come back. The engines behind it
 * are played by EngineStandIn, which records the requests it gets, or by RawServer, whose handler
 * writes hand-made replies. Tests choose the engines through two environment variables, often
 * after the gateway has started, so they rely on the ports being looked up later than the start.
 * The running server is state shared by the whole process, so every test that starts one has to
 * stop it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "api_server/engine_connections.h"
#include "api_server/server_lifecycle.h"
#include "fakes/engine_standin.h"
#include "fakes/test_environment.h"
#include "inference/inference_activity.h"
#include "store/embedding.h"
#include "support/raw_server.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::RawServer;

// The host is a parameter because the gateway decides by the Host header whether to serve a
// request; the default is a name it accepts.
std::string get(const std::string& target, const std::string& host = "127.0.0.1") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// Content-Length counts bytes, which is what size() gives: "é" in a body adds two.
std::string post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost:1234\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A reply without a line end, such as the "<refused>" that raw_exchange gives for a closed port,
// comes back whole and so shows up in the failure message.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Tests compare whole replies byte by byte, so the order of these lines matters as much as their
// text.
constexpr std::string_view kOurHeaders =
    "Access-Control-Allow-Origin: http://localhost:1420\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization\r\nContent-Type: application/json\r\n";

std::string our_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + std::string(kOurHeaders) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The gateway on a free port with both engines pointed at the given ports (unused ones by default).
class Gateway : public ::testing::Test {
 protected:
  // Changes the environment only and does not touch the gateway, so a test may call it while the
  // server runs. An engine that is not part of the test gets an unused port, where connecting
  // fails.
  void point_engines(uint16_t llama, uint16_t ollama) {
    environment.set("QUORVANE_LLAMA_SERVER_PORT", std::to_string(llama));
    environment.set("QUORVANE_OLLAMA_PORT", std::to_string(ollama));
  }
  void SetUp() override {
    // The engines are pointed at unused ports before the start, so that an engine really running
    // on the machine cannot answer in place of the fake ones. Port 0 then lets the system pick a
    // free port for the gateway, and the status tells which one.
    point_engines(fakes::unused_port(), fakes::unused_port());
    auto status = api_server::start_server(0);
    ASSERT_TRUE(status) << status.error();
    port = status->port;
  }
  void TearDown() override { api_server::stop_server(); }

  std::string exchange(const std::string& request) const { return fakes::raw_exchange(port, request); }

  // These members exist before SetUp and are destroyed after TearDown, so the server has been
  // stopped by the time the home directory and the environment variables are given up.
  quorvane::testing::TempHome home;
  fakes::ScopedEnvironment environment;
  uint16_t port = 0;
};

TEST(GatewayLifecycle, StatusStartRestartAndStop) {
  fakes::ScopedEnvironment environment({{"QUORVANE_LLAMA_SERVER_PORT", "8090"}, {"QUORVANE_OLLAMA_PORT", "11434"}});
  // A status keeps the last port after a stop, as the end of this test shows, so 1234 can be
  // expected only while no server has yet been started in this process. The raw strings use the
  // delimiter x because the text itself contains a parenthesis followed by a quote, which would
  // end a plain raw string.
  EXPECT_EQ(dump_json(api_server::to_json(api_server::get_status())),
            R"x({"running":false,"port":1234,"endpoint_url":"http://127.0.0.1:1234/v1",)x"
            R"x("upstream_engine":"auto (llama.cpp :8090 / Ollama :11434)"})x");

  const auto first = api_server::start_server(0);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->running);
  const uint16_t p = first->port;
  EXPECT_EQ(first->endpoint_url, "http://127.0.0.1:" + std::to_string(p) + "/v1");
  // Asking for the port the server already holds has to succeed; it must not collide with its own
  // listener.
  EXPECT_EQ(api_server::start_server(p)->port, p);
  EXPECT_EQ(status_line(fakes::raw_exchange(p, get("/v1/models"))), "HTTP/1.1 200 OK");

  const uint16_t q = fakes::unused_port();
  const auto second = api_server::start_server(q);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->port, q);
  // No waiting here: when start_server returns for the new port, the old listener must already be
  // closed. A plain stop gives no such promise, which is why the check at the end of the test
  // polls.
  EXPECT_EQ(fakes::raw_exchange(p, get("/")), "<refused>");
  EXPECT_EQ(status_line(fakes::raw_exchange(q, get("/"))), "HTTP/1.1 200 OK");

  // The squatter holds its port for the rest of the test, so binding there must fail. The failed
  // start still ends the server that was running: the status says stopped, the port stays at q,
  // the last one that worked, and q itself refuses connections.
  RawServer squatter([](int, const std::string&) {});
  const auto refused = api_server::start_server(squatter.port());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to bind OpenAI-compatible API server on 127.0.0.1:" +
                                 std::to_string(squatter.port()) + ": Address already in use (os error 98)");
  EXPECT_FALSE(api_server::get_status().running);
  EXPECT_EQ(api_server::get_status().port, q);
  EXPECT_EQ(fakes::raw_exchange(q, get("/")), "<refused>");

  // A failed start must not block a later one, so the server is started on q once more before the
  // stop is tested.
  ASSERT_TRUE(api_server::start_server(q));
  const auto stopped = api_server::stop_server();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.port, q);
  // The listener closes on the server's own thread right after the stop answers.
  EXPECT_TRUE(quorvane::testing::eventually([&] { return fakes::raw_exchange(q, get("/")) == "<refused>"; }));
}

TEST(GatewayLifecycle, ListensOnTheLoopbackOnly) {
  auto started = api_server::start_server(0);
  ASSERT_TRUE(started);
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(::getifaddrs(&interfaces), 0);
  int tried = 0;
  for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // A copy, so that the port can be filled in without changing the list that getifaddrs owns.
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (ntohl(address.sin_addr.s_addr) >> 24 == 127) continue;
    address.sin_port = htons(started->port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ++tried;
  }
  ::freeifaddrs(interfaces);
  api_server::stop_server();
  // Skipping returns from the test at once, so it comes after the list is freed and the server
  // stopped. A run without a single address to try is reported as skipped, because it has shown
  // nothing.
  if (tried == 0) GTEST_SKIP() << "no non-loopback address on this machine (private network namespace)";
}

TEST_F(Gateway, ModelListInformationAndPreflight) {
  std::filesystem::create_directories(home.data_dir());
  // The active model is written while the server is already running, so the list below has to read
  // the file after the start.
  std::ofstream(home.data_dir() / "active_model.json") << R"({"active_model_id":"mistral-7b-instruct-q4"})";
  // The model list depends on the path alone: a POST with a body to the long path must give the
  // same bytes as a GET to the short one.
  const std::string list = exchange(post("/v1/models", "{}"));
  EXPECT_EQ(list, exchange(get("/models")));
  const Json models = parse_json(fakes::body_of(list)).value();
  ASSERT_EQ(models["data"].size(), 8u);
  // Entry 3 is the model named in the file and is marked active. The last entry, the default name,
  // is active as well, while entry 0 shows that others are not.
  EXPECT_EQ(dump_json(models["data"][3]), R"({"active":true,"id":"mistral-7b-instruct-q4","object":"model","owned_by":"llama_cpp"})");
  EXPECT_EQ(dump_json(models["data"][7]), R"({"active":true,"id":"quorvane-local-default","object":"model","owned_by":"quorvane"})");
  EXPECT_EQ(models["data"][0]["active"], false);
  EXPECT_EQ(models["object"], "list");

  const std::string information =
      R"({"endpoints":["/v1/models","/v1/chat/completions","/v1/embeddings"],"service":"quorvane-openai-bridge","sse_streaming":true,"status":"ok"})";
  // Paths are matched exactly: a query string, a capital letter or a trailing slash is enough to
  // miss the model route and get the information page, with status 200 and not 404.
  for (const std::string target : {"/v1/models?x=1", "/V1/models", "/v1/models/", "/", "/v1/other"}) {
    EXPECT_EQ(exchange(get(target)), our_reply("200 OK", information)) << target;
  }

  // The 5 is a marker far below any present-day epoch time. Preflights in either letter case must
  // leave it alone, so they do not count as use of the engine, while an ordinary request, even for
  // an unknown path, must raise it.
  inference::LAST_INFERENCE_EPOCH.store(5);
  EXPECT_EQ(exchange("OPTIONS /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), our_reply("204 No Content", ""));
  EXPECT_EQ(exchange("options /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), our_reply("204 No Content", ""));
  EXPECT_EQ(inference::LAST_INFERENCE_EPOCH.load(), 5u);
  exchange(get("/nowhere"));
  EXPECT_GT(inference::LAST_INFERENCE_EPOCH.load(), 5u);
}

TEST_F(Gateway, OnlyLoopbackHostNamesAreServed) {
  // All these requests arrive over loopback, so the Host text alone makes the difference. Ports,
  // letter case and the bracketed IPv6 form are accepted; a name that merely starts with a
  // loopback name, a port that is no number and an empty host are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},      {"127.0.0.1:1234", true}, {"localhost", true},        {"LocalHost:80", true},
      {"[::1]", true},          {"[::1]:1234", true},     {"evil.example", false},    {"localhost.evil", false},
      {"127.0.0.1.nip.io", false}, {"[::2]:1", false},    {"localhost:x", false},     {"", false},
  };
  for (const auto& [host, served] : cases) {
    EXPECT_EQ(status_line(exchange(get("/v1/models", host))), served ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden")
        << host;
  }
  // HTTP/1.0 allows a request without a Host line, but the gateway treats the missing host like a
  // foreign one.
  EXPECT_EQ(status_line(exchange("GET /v1/models HTTP/1.0\r\n\r\n")), "HTTP/1.1 403 Forbidden");
}

TEST_F(Gateway, ChatWithoutEnginesIsTheOfflineReply) {
  // SetUp picked the ports at random, and the message names them, so the expected text is built
  // from the same environment variables.
  const std::string expected = our_reply(
      "503 Service Unavailable",
      R"x({"error":{"code":"model_not_loaded","message":"No local inference backend active on :)x" +
          std::string(std::getenv("QUORVANE_LLAMA_SERVER_PORT")) + R"x( (llama-server) or :)x" +
          std::getenv("QUORVANE_OLLAMA_PORT") +
          R"x( (Ollama). Start a model inside Quorvane Preferences -> Local Models.","type":"backend_offline"}})x");
  // A client asking for a stream gets the same plain JSON error as one that does not, and a body
  // that is no JSON gets it too: with no engine to reach, the body makes no difference.
  EXPECT_EQ(exchange(post("/v1/chat/completions", R"({"stream":true,"messages":[]})")), expected);
  EXPECT_EQ(exchange(post("/chat/completions", R"({"messages":[]})")), expected);
  EXPECT_EQ(exchange(post("/v1/chat/completions", "not json")), expected);
}

TEST_F(Gateway, WholeChatRepliesAreRelayedDecoded) {
  fakes::EngineStandIn ollama(fakes::EngineOptions{.reply = "relayed"});
  // Nothing listens on the llama-server port, so the request has to move on to Ollama.
  point_engines(fakes::unused_port(), ollama.port());
  const std::string body = R"({"model":"anything","messages":[{"role":"user","content":"héllo"}]})";
  const std::string reply = exchange(post("/chat/completions", body));
  ASSERT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  const Json completion = parse_json(fakes::body_of(reply)).value();
  EXPECT_EQ(completion["choices"][0]["message"]["content"], "relayed");
  EXPECT_NE(reply.find(kOurHeaders), std::string::npos);
  ASSERT_EQ(ollama.requests().size(), 1u);
  // The client used the short path; the engine must see the one with "/v1". The body, with its
  // two-byte "é", must arrive unchanged.
  EXPECT_EQ(ollama.requests()[0].target, "/v1/chat/completions");
  EXPECT_EQ(ollama.requests()[0].body, body);
}

// Requests reach the engine on kept-alive connections: a run of whole replies needs about one per
// connection loop of the gateway (at most 8), well under half as many as requests; none asks to close,
// and every client still gets its own reply with "Connection: close", streamed or whole.
TEST_F(Gateway, EngineConnectionsAreKeptForTheNextRequest) {
  fakes::EngineStandIn llama(fakes::EngineOptions{.reply = "kept", .stream_events = 2});
  point_engines(llama.port(), fakes::unused_port());
  constexpr int kWhole = 24;
  constexpr int kStreamed = 4;
  for (int i = 0; i < kWhole + kStreamed; ++i) {
    // The whole replies come first and the streams last, because a connection that carried a
    // stream is not kept and would spoil the count taken after the whole ones.
    const bool streamed = i >= kWhole;
    const std::string reply =
        exchange(post("/v1/chat/completions", streamed ? R"({"stream":true})" : R"({"messages":[]})"));
    ASSERT_EQ(status_line(reply), "HTTP/1.1 200 OK") << i;
    // The cut keeps the line end of the last header line (the 2), so a search for a line with its
    // line ends on both sides also finds it in last place.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
    EXPECT_NE(reply.find(streamed ? "data: [DONE]" : "\"content\":\"kept\""), std::string::npos) << reply;
    if (i == kWhole - 1) {
      // Checked after request 24, before the first stream: at most 12 connections may have been
      // opened by then. A new connection for each request would make 24.
      EXPECT_LE(llama.connection_count(), static_cast<size_t>(kWhole / 2));
    }
  }
  ASSERT_EQ(llama.requests().size(), static_cast<size_t>(kWhole + kStreamed));
  for (const auto& request : llama.requests()) {
    for (const auto& [name, value] : request.headers) EXPECT_NE(name, "Connection") << value;
  }
}

// llama-server ends the connection after every streamed reply, though its head offers to keep it, and
// under load that close comes late. A connection that carried a stream is never used again, so the
// request after it cannot be lost in that close.
TEST_F(Gateway, AStreamedReplysConnectionIsNotUsedAgain) {
  // The engine holds its close back for 300 ms after a stream. The whole request that follows at
  // once falls into that gap, where the old connection still looks open.
  fakes::EngineStandIn llama(fakes::EngineOptions{
      .reply = "next", .stream_events = 1, .close_after_stream = std::chrono::milliseconds(300)});
  point_engines(llama.port(), fakes::unused_port());
  for (int round = 0; round < 4; ++round) {
    const std::string streamed = exchange(post("/v1/chat/completions", R"({"stream":true})"));
    EXPECT_NE(streamed.find("data: [DONE]"), std::string::npos) << round << "\n" << streamed;
    const std::string whole = exchange(post("/v1/chat/completions", R"({"messages":[]})"));
    ASSERT_EQ(status_line(whole), "HTTP/1.1 200 OK") << round << "\n" << whole;
    EXPECT_NE(whole.find("\"content\":\"next\""), std::string::npos) << whole;
  }
  // Four rounds of one stream and one whole request make eight: none was lost in a late close and
  // none was sent twice.
  EXPECT_EQ(llama.requests().size(), 8u);
}

// A streamed reply's connection cannot be kept (llama-server ends it), so a spare connection is opened
// after each stream for the next request. The next stream goes on that spare, once: it reaches an engine
// that now refuses new connections. A spare as old as an idle connection may get, or one that the engine
// closed (restarted on the same port), is not used: the request goes once on a new connection, if any.
TEST_F(Gateway, AStreamAfterAStreamGoesOnTheSpareConnection) {
  enum class Then { RefuseNewConnections, Restart };
  const struct {
    std::chrono::milliseconds aged;
    Then then;
    std::string_view status;
  } cases[] = {
      {0ms, Then::RefuseNewConnections, "HTTP/1.1 200 OK"},
      {1900ms, Then::RefuseNewConnections, "HTTP/1.1 200 OK"},
      {2000ms, Then::RefuseNewConnections, "HTTP/1.1 503 Service Unavailable"},
      {0ms, Then::Restart, "HTTP/1.1 200 OK"},
  };
  const fakes::EngineOptions options{.reply = "spare", .stream_events = 1, .close_after_stream = 0ms};
  for (const auto& [aged, then, status] : cases) {
    SCOPED_TRACE(fmt::format("aged {} ms, {}", aged.count(), then == Then::Restart ? "restart" : "refuse"));
    // An optional, so that the restart case can destroy the engine and build another in its place
    // within the loop.
    std::optional<fakes::EngineStandIn> llama(std::in_place, options);
    point_engines(llama->port(), fakes::unused_port());
    // The server keeps a copy of the clock function and may call it on its own threads; shared
    // ownership keeps the value alive for it, and the atomic lets the test change it meanwhile.
    const auto moved = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(0ms);
    const auto start = std::chrono::steady_clock::now();
    // This clock stands still at start until the test moves it, so a slow machine cannot add to
    // the age and push the 1900 ms case over the limit.
    api_server::set_engine_connection_clock([moved, start] { return start + moved->load(); });
    // A shared_ptr runs its deleter even for a null pointer. The real clock is thus put back at
    // the end of each round, also when an ASSERT leaves the test early.
    const std::shared_ptr<void> real_clock_again(nullptr, [](void*) { api_server::set_engine_connection_clock({}); });

    const std::string stream = post("/v1/chat/completions", R"({"stream":true})");
    const std::string first = exchange(stream);
    EXPECT_NE(first.find("data: [DONE]"), std::string::npos) << first;
    // One connection carried the stream and the second is the spare, which is opened after the
    // reply has gone out. The engine must not stop accepting before it has arrived, hence the
    // wait.
    ASSERT_TRUE(quorvane::testing::eventually([&] { return llama->connection_count() == 2; }));
    // The number of requests the current engine object has already seen: 1 for the first stream, 0
    // once a restarted engine begins with an empty record.
    size_t earlier = 1;
    if (then == Then::Restart) {
      auto restarted = options;
      // The port is read before the reset destroys the engine, and the reset comes before the new
      // engine so that the port is free to be bound again.
      restarted.port = llama->port();
      llama.reset();
      llama.emplace(restarted);
      earlier = 0;
    } else {
      llama->stop_accepting();
    }
    moved->store(aged);
    const std::string second = exchange(stream);
    EXPECT_EQ(status_line(second), status) << second;
    // A reply of 200 means exactly one more request on the engine; for 503 the count stays at 1,
    // so nothing was sent on the outdated spare.
    EXPECT_EQ(llama->requests().size(), earlier + (status.find("200") != std::string_view::npos ? 1 : 0));
  }
}

// Only a top-level "stream": true (the last one given) has the engine's reply passed on as it streams,
// its chunked framing kept; any other body gets the whole reply, de-chunked.
TEST_F(Gateway, OnlyATopLevelStreamTrueIsRelayedAsAStream) {
  fakes::EngineStandIn llama(fakes::EngineOptions{.reply = "r", .stream_events = 1});
  point_engines(llama.port(), fakes::unused_port());
  // When the key is given twice the last value counts, in both directions. A "stream" inside
  // another object does not count, nor does one inside a top-level array, and text after the
  // closing brace makes the body invalid JSON, which is handled as not streamed.
  const struct {
    std::string_view body;
    bool streamed;
  } cases[] = {
      {R"({"stream":true})", true},
      {R"({"messages":[{"stream":false}],"stream":true})", true},
      {R"({"stream":false,"stream":true})", true},
      {R"({"stream":false})", false},
      {R"({"stream":true,"stream":false})", false},
      {R"({"options":{"stream":true}})", false},
      {R"([{"stream":true}])", false},
      {R"({"stream":true} and more)", false},
  };
  for (const auto& [body, streamed] : cases) {
    const std::string reply = exchange(post("/v1/chat/completions", std::string(body)));
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    // The chunked header tells the two ways apart: it is passed on with a stream, while a whole
    // reply is sent with a Content-Length.
    EXPECT_EQ(head.find("Transfer-Encoding: chunked") != std::string::npos, streamed) << body << "\n" << reply;
  }
}

// An engine restarted on the same port: the connections kept to the old one are found closed before
// anything is sent on them, and each request goes, once, on a new connection.
TEST_F(Gateway, AnEngineRestartIsMetWithNewConnections) {
  constexpr int kRequests = 16;
  // Declared outside the block because the first engine ends with the block and the second has to
  // take over its port.
  uint16_t engine_port = 0;
  {
    fakes::EngineStandIn before(fakes::EngineOptions{.reply = "before"});
    engine_port = before.port();
    point_engines(engine_port, fakes::unused_port());
    // These replies leave open connections behind in the gateway, which all turn stale when the
    // block ends.
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(status_line(exchange(post("/v1/chat/completions", "{}"))), "HTTP/1.1 200 OK");
  }
  fakes::EngineStandIn after(fakes::EngineOptions{.reply = "after", .stream_events = 1, .port = engine_port});
  for (int i = 0; i < kRequests; ++i) {
    // Streams and whole requests alternate, so both ways of relaying meet the stale connections.
    const bool streamed = i % 2 == 1;
    const std::string reply = exchange(post("/v1/chat/completions", streamed ? R"({"stream":true})" : "{}"));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << i;
    EXPECT_NE(reply.find("after"), std::string::npos) << reply;
  }
  // Together with the 200 of each reply this shows that each request reached the new engine once,
  // with no repeats.
  EXPECT_EQ(after.requests().size(), static_cast<size_t>(kRequests));
}

// An engine that reads a request on a kept-alive connection and closes without answering may have run
// it: the request is never sent again, and the client gets what the relays give for a silent engine.
TEST_F(Gateway, ARequestThatReachedTheEngineIsNeverSentTwice) {
  // The engine answers the first request on a connection; when a second one comes on it, the
  // engine reads it and closes without a reply.
  fakes::EngineStandIn llama(fakes::EngineOptions{.reply = "once", .answers_per_connection = 1});
  point_engines(llama.port(), fakes::unused_port());
  constexpr int kRequests = 24;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    // The number in each body makes the requests distinct, so the check on the received list can
    // notice a repeat, a loss or a change of order.
    const std::string reply = exchange(post("/v1/chat/completions", R"({"n":)" + std::to_string(i) + "}"));
    if (status_line(reply) == "HTTP/1.1 200 OK") {
      ++answered;
    } else {
      EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable") << reply;
    }
  }
  const auto received = llama.requests();
  ASSERT_EQ(received.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(received[static_cast<size_t>(i)].body, R"({"n":)" + std::to_string(i) + "}");
  // Each connection answered its first request only.
  EXPECT_EQ(static_cast<size_t>(answered), llama.connection_count());
  // At least one request must have gone unanswered. Otherwise no connection was ever reused, and
  // the test would not have reached the case it is about.
  EXPECT_LT(answered, kRequests);
}

TEST_F(Gateway, AnEngineErrorIsPassedOnAndOllamaIsNotAsked) {
  RawServer llama([](int fd, const std::string&) {
    RawServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nno model!");
  });
  fakes::EngineStandIn ollama;
  point_engines(llama.port(), ollama.port());
  // An error status is still an answer, so the search for an engine ends there. Status and body
  // are passed on, but the head is the gateway's own: the engine's text/plain is replaced by
  // application/json.
  EXPECT_EQ(exchange(post("/v1/chat/completions", "{}")), our_reply("404 Not Found", "no model!"));
  EXPECT_TRUE(ollama.requests().empty());
}

// A whole reply that reaches the gateway in pieces (its head split, a chunk split) is relayed once it is
// complete, decoded.
TEST_F(Gateway, WholeRepliesArrivingInPiecesAreRelayedWhole) {
  RawServer llama([](int fd, const std::string&) {
    // The first cut separates the last header line from the blank line that ends the head, the
    // second separates a chunk's data from its line end. The chunks hold 4 and 3 bytes, which join
    // to the 7 bytes of the expected body.
    for (const std::string_view piece : {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", "\r\n4\r\n{\"x\"",
                                         "\r\n3\r\n:1}\r\n0\r\n\r\n"}) {
      RawServer::send_all(fd, piece);
      // Waiting until the gateway has read each piece keeps the system from joining them into a
      // single read, which would test nothing.
      quorvane::testing::wait_until_peer_has_read(fd);
    }
  });
  point_engines(llama.port(), fakes::unused_port());
  EXPECT_EQ(exchange(post("/v1/chat/completions", "{}")), our_reply("200 OK", R"({"x":1})"));
}

TEST_F(Gateway, StreamedRepliesPassThroughWithOurCorsLines) {
  RawServer llama([](int fd, const std::string&) {
    // In pieces, each read by the gateway before the next is sent.
    RawServer::send_all(fd, "HTTP/1.1 200");
    // The status line is cut in the middle, so the gateway cannot decide anything about the reply
    // from its first read.
    quorvane::testing::wait_until_peer_has_read(fd);
    RawServer::send_all(fd, " OK\r\nAccess-Control-Allow-Origin: \r\nContent-Type: text/event-stream\r\n"
                            "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nTransfer-Encoding: chunked\r\n\r\n");
    RawServer::send_all(fd, "e\r\ndata: {\"a\":1}\n\n\r\n");
    quorvane::testing::wait_until_peer_has_read(fd);
    RawServer::send_all(fd, "e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n");
  });
  point_engines(llama.port(), fakes::unused_port());
  const std::string body = R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})";
  // The expected head shows what is rewritten: the engine's empty allow-origin line gives way to
  // the gateway's, its Connection and Keep-Alive lines are dropped, and "Connection: close" is
  // added at the end. Content type and chunked framing stay.
  EXPECT_EQ(exchange(post("/v1/chat/completions", body)),
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: http://localhost:1420\r\nAccess-Control-Allow-Headers: "
            "Content-Type, Authorization\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n"
            "e\r\ndata: {\"a\":1}\n\n\r\ne\r\ndata: [DONE]\n\n\r\n0\r\n\r\n");
  ASSERT_EQ(llama.requests().size(), 1u);
  EXPECT_EQ(fakes::body_of(llama.requests()[0]), body);
}

TEST_F(Gateway, StreamedRepliesFromTheStandInArriveAsEvents) {
  fakes::EngineStandIn ollama(fakes::EngineOptions{.reply = "aaabbbccc", .stream_events = 3});
  point_engines(fakes::unused_port(), ollama.port());
  const std::string reply = exchange(post("/v1/chat/completions", R"({"stream":true})"));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: http://localhost:1420\r\n")) << reply;
  EXPECT_NE(reply.find("data: [DONE]"), std::string::npos);
  // Nine letters in three events make three letters each. Finding the parts separately shows that
  // the events were not merged on the way.
  for (const std::string piece : {"aaa", "bbb", "ccc"}) {
    EXPECT_NE(reply.find("\"content\":\"" + piece + "\""), std::string::npos) << piece;
  }
}

TEST_F(Gateway, EmbeddingsFallBackFromLlamaServerToOllamaToTheLocalEmbedding) {
  RawServer llama([](int fd, const std::string&) {
    // Unlike in chat, where an engine's error is final, an error from llama-server here sends the
    // request on to the next source.
    RawServer::send_all(fd, "HTTP/1.1 501 Not Implemented\r\nContent-Length: 2\r\n\r\n{}");
  });
  fakes::EngineStandIn ollama(fakes::EngineOptions{.embedding = {0.5f, 0.25f}, .embedding_fails_for = "refused"});
  point_engines(llama.port(), ollama.port());
  // The 5 is no string and is left out, and the indexes close up to 0 and 1. The token count of 1
  // fits a quarter of each length rounded down before adding: 0 for "a" and 1 for seven letters,
  // where the joint length of 8 would give 2.
  EXPECT_EQ(fakes::body_of(exchange(post("/v1/embeddings", R"({"input":["a",5,"abcdefg"]})"))),
            R"({"data":[{"embedding":[0.5,0.25],"index":0,"object":"embedding"},)"
            R"({"embedding":[0.5,0.25],"index":1,"object":"embedding"}],"model":"quorvane-local-embed",)"
            R"("object":"list","usage":{"prompt_tokens":1,"total_tokens":1}})");
  const auto sent = ollama.requests();
  // One request for each text input, carrying Ollama's own model name and not the one shown in the
  // reply.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"model":"nomic-embed-text","prompt":"abcdefg"})");

  // One input Ollama cannot embed: every input of the reply takes the local embedding.
  const Json mixed = parse_json(fakes::body_of(exchange(post("/embeddings", R"({"model":"m","input":["ok","refused"]})")))).value();
  EXPECT_EQ(mixed["model"], "m");
  ASSERT_EQ(mixed["data"].size(), 2u);
  // Sources are not mixed within a reply: the vector Ollama gave for "ok" is dropped, so all
  // entries have the same length and can be compared with each other.
  for (const auto& entry : mixed["data"]) EXPECT_EQ(entry["embedding"].size(), store::kEmbeddingDimensions);
}

TEST_F(Gateway, EmbeddingsWithoutEnginesAreLocal) {
  const std::string input(4500, 'w');
  const Json reply = parse_json(fakes::body_of(exchange(post("/v1/embeddings", R"({"input":")" + input + R"("})")))).value();
  ASSERT_EQ(reply["data"].size(), 1u);
  const auto local = store::compute_local_embedding(input);
  ASSERT_EQ(reply["data"][0]["embedding"].size(), local.size());
  // The numbers have been through JSON text, so they are compared as floats with a small
  // tolerance.
  for (size_t i = 0; i < local.size(); ++i) EXPECT_FLOAT_EQ(reply["data"][0]["embedding"][i].get<float>(), local[i]);
  // 4500 characters divided by 4 make 1125. An input that is neither a string nor an array, as in
  // the next check, gives an empty list and no error.
  EXPECT_EQ(reply["usage"]["prompt_tokens"], 1125);
  EXPECT_EQ(fakes::body_of(exchange(post("/v1/embeddings", R"({"input":7})"))),
            R"({"data":[],"model":"quorvane-local-embed","object":"list","usage":{"prompt_tokens":0,"total_tokens":0}})");
}

TEST_F(Gateway, LlamaServerEmbeddingsArePassedOnWhole) {
  RawServer llama([](int fd, const std::string&) {
    // The body has none of the fields of an embedding reply, so the test passes only if the
    // gateway hands it on without interpreting it; just the chunked framing is removed.
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"x\"\r\n3\r\n:1}\r\n0\r\n\r\n");
  });
  point_engines(llama.port(), fakes::unused_port());
  EXPECT_EQ(exchange(post("/v1/embeddings", R"({"input":"a"})")), our_reply("200 OK", R"({"x":1})"));
}

TEST_F(Gateway, RequestsAreReadByTheirHeadAndLength) {
  fakes::EngineStandIn ollama;
  point_engines(fakes::unused_port(), ollama.port());

  // A head in two writes is read to its end.
  int fd = fakes::connect_loopback(port);
  // The cut falls inside the name "Host". Waiting for the read makes sure that the gateway really
  // sees the incomplete head first.
  fakes::send_bytes(fd, "GET /v1/models HTTP/1.1\r\nHo");
  ASSERT_TRUE(quorvane::testing::wait_until_peer_has_read(fd));
  fakes::send_bytes(fd, "st: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(status_line(fakes::read_until_closed(fd)), "HTTP/1.1 200 OK");
  ::close(fd);

  // A multi-byte body split inside its characters reaches the engine unchanged; 100-continue is answered.
  const std::string body = R"({"messages":[{"role":"user","content":"日本語 ünïcödé"}]})";
  fd = fakes::connect_loopback(port);
  fakes::send_bytes(fd, "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n");
  // The client holds its body back until this interim reply arrives, so the gateway has to send it
  // after reading the head and before waiting for the body.
  EXPECT_EQ(quorvane::testing::read_until_seen(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  // With steps of 7 bytes, the cut at byte 56 falls between the two bytes of "ö". Treating each
  // piece as text of its own would damage that character.
  for (size_t at = 0; at < body.size(); at += 7) {
    fakes::send_bytes(fd, body.substr(at, 7));
    ASSERT_TRUE(quorvane::testing::wait_until_peer_has_read(fd));
  }
  EXPECT_EQ(status_line(fakes::read_until_closed(fd)), "HTTP/1.1 200 OK");
  ::close(fd);
  ASSERT_EQ(ollama.requests().size(), 1u);
  EXPECT_EQ(ollama.requests()[0].body, body);

  // Over 10 MiB is refused with its reason.
  EXPECT_EQ(status_line(exchange("POST /v1/embeddings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000000\r\n\r\n{}")),
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(Gateway, OddHeadsAreServedAndRefusalsSayWhy) {
  const std::string input = R"({"input":"ab"})";  // 14 bytes
  // Returns the number of embeddings in the reply. The 99 for an unreadable body matches none of
  // the expected counts, so it cannot pass for an empty list.
  const auto entries = [&](const std::string& request) {
    const std::string reply = exchange(request);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << request;
    const auto parsed = parse_json(fakes::body_of(reply));
    return parsed ? (*parsed)["data"].size() : 99u;
  };
  const std::string head = "POST /v1/embeddings HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // A length with a plus sign counts; one that is no number (or too large a number) counts as 0.
  EXPECT_EQ(entries(head + "Content-Length: +14\r\n\r\n" + input), 1u);
  // A length counted as 0 means an empty body, which gives an empty list with status 200, the same
  // as an input of the wrong type.
  EXPECT_EQ(entries(head + "Content-Length: abc\r\n\r\n"), 0u);
  EXPECT_EQ(entries(head + "Content-Length: 99999999999999999999999\r\n\r\n"), 0u);
  // Line ends without CR, and a request line without a version.
  EXPECT_EQ(status_line(exchange("GET /v1/models HTTP/1.1\nHost: 127.0.0.1\n\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(exchange("GET /v1/models\r\nHost: 127.0.0.1\r\n\r\n")), "HTTP/1.1 200 OK");
  // Combines both oddities, and the request must still have its 14 body bytes read after a blank
  // line of a single LF.
  EXPECT_EQ(entries("POST /v1/embeddings\nHost: 127.0.0.1\nContent-Length: 14\n\n" + input), 1u);

  // What cannot be read is answered with a status line and a reason in the API's error shape.
  const std::string unreadable = exchange("HELLO\r\n\r\n");
  // The line has no target, so there is nothing to route. The client still gets a proper HTTP
  // reply before the connection closes.
  EXPECT_EQ(status_line(unreadable), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(parse_json(fakes::body_of(unreadable)).value()["error"]["code"], "malformed_request");
  const std::string huge_head = exchange("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " +
                                         std::string(70000, 'p') + "\r\n\r\n");
  EXPECT_EQ(status_line(huge_head), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(parse_json(fakes::body_of(huge_head)).value()["error"]["code"], "header_too_large");
}

TEST_F(Gateway, EmbeddingInputsAreCappedAndDeepBodiesAreHarmless) {
  // Each input takes about 4 bytes of JSON, so 400000 of them make roughly 1.6 MB. That is well
  // below the body limit of 10 MiB, which leaves the count as the reason for the refusal.
  const auto inputs = [](size_t count) {
    Json request = {{"input", Json::array()}};
    for (size_t i = 0; i < count; ++i) request["input"].push_back("x");
    return dump_json(request);
  };
  // Any web page can send this as a simple cross-origin request: the cap keeps the reply small.
  const std::string refused = exchange(
      "POST /v1/embeddings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
      std::to_string(inputs(400000).size()) + "\r\n\r\n" + inputs(400000));
  EXPECT_EQ(status_line(refused), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(fakes::body_of(refused),
            R"({"error":{"code":"too_many_inputs","message":"A request may carry at most 2048 inputs; this one has 400000.",)"
            R"("type":"invalid_request_error"}})");
  // The limit includes its own value: exactly 2048 inputs are accepted and each gets an entry.
  const Json accepted = parse_json(fakes::body_of(exchange(post("/v1/embeddings", inputs(2048))))).value();
  EXPECT_EQ(accepted["data"].size(), 2048u);

  // JSON nested a million levels deep is no JSON to these routes, and the server goes on.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_EQ(status_line(exchange(post("/v1/embeddings", deep))), "HTTP/1.1 200 OK");
  // The 503 comes from the missing engines, as for other bodies that are no JSON. The model list
  // after it shows that the server survived both deep bodies.
  EXPECT_EQ(status_line(exchange(post("/v1/chat/completions", deep))), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(exchange(get("/v1/models"))), "HTTP/1.1 200 OK");
}

}  // namespace
