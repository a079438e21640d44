#pragma once
// A loopback stand-in for the local engines, speaking the HTTP APIs the application uses: Ollama's
// (/api/tags, /api/ps, /api/generate and /api/chat whole or streamed, /api/embeddings, /api/pull with streamed progress
// lines) and the OpenAI-style routes that both Ollama and llama-server serve (/v1/models,
// /v1/chat/completions whole or as server-sent events, /v1/embeddings), and llama-server's /health. Replies are chunked unless told
// otherwise, as a Go or C++ HTTP server may send them; connections are kept open between requests
// unless the client asks to close.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http_client.h"

namespace quorvane::fakes {

struct EngineOptions {
  std::vector<std::pair<std::string, uint64_t>> tags = {{"qwen3:8b", 5000000000}};  // name, size
  std::vector<std::string> running;                                               // /api/ps
  std::string reply = "Hello from the stand-in.";
  std::vector<float> embedding = {0.25f, -0.5f, 0.75f};
  std::string embedding_fails_for;  // "/api/embeddings" answers an empty vector for this prompt
  std::vector<std::string> pullable = {"qwen3:8b"};
  bool chunked_replies = true;
  int stream_events = 3;
  std::chrono::milliseconds stream_gap{0};
  // Each streamed event carries "t": the steady clock in nanoseconds when it was written (latency benches).
  bool stamp_events = false;
  // After answering this many requests on one connection, the next request there is read and recorded,
  // then the connection is closed without a reply (0: no limit).
  unsigned answers_per_connection = 0;
  // As llama-server does, end the connection after every streamed reply (whatever its head said about
  // keeping it), this long after the reply's last byte, without reading what came meanwhile. Unset:
  // streamed replies keep the connection like any other.
  std::optional<std::chrono::milliseconds> close_after_stream;
  // While a file of this name does not exist, every request answers 503 "Loading model", as
  // llama-server does while it loads its model (empty: always loaded).
  std::string loaded_when;
  // For this long after the stand-in started, every request answers 503 "Loading model" too.
  std::chrono::milliseconds load_time{0};
  // Each chat completion is answered this long after it came (a generation that takes its time).
  std::chrono::milliseconds reply_delay{0};
  // While a file of this name does not exist, chat completions are held unanswered (a long generation
  // whose end the test decides; empty: answered at once).
  std::string reply_when;
  unsigned threads = 2;
  uint16_t port = 0;  // 0: any free port
};

struct RecordedRequest {
  std::string method;
  std::string target;
  HttpHeaders headers;
  std::string body;
};

class EngineStandIn {
 public:
  explicit EngineStandIn(EngineOptions options = {});
  ~EngineStandIn();
  EngineStandIn(const EngineStandIn&) = delete;
  EngineStandIn& operator=(const EngineStandIn&) = delete;

  uint16_t port() const;
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (a connection may carry several requests).
  size_t connection_count() const;
  // Closes the listening socket (new connections are refused); open connections are still served.
  void stop_accepting();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::fakes
