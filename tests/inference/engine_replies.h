#pragma once
// Pieces of engine replies for loopback stand-ins that play a chat answer byte by byte (a RawServer's
// respond): llama-server's server-sent events and Ollama's lines, in chunked framing, and a wait for
// the client to go.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "store/chat_store.h"

namespace quorvane::testing {

inline std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

inline std::string streamed_head(std::string_view content_type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
         "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// One chat-completion chunk carrying `content`, framed as llama-server sends it.
inline std::string delta_event(std::string_view content) {
  const Json event{{"object", "chat.completion.chunk"},
                   {"choices", Json::array({Json{{"index", 0}, {"delta", {{"content", std::string(content)}}}}})}};
  return chunk("data: " + dump_json(event) + "\n\n");
}

// One line of Ollama's streamed generation.
inline std::string generate_line(std::string_view response) {
  return chunk(dump_json(Json{{"response", std::string(response)}, {"done", false}}) + "\n");
}

// Reads until the client has closed its side of the connection (or `limit` passes); true when it has.
inline bool wait_for_client_to_close(int fd, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiter{fd, POLLIN, 0};
    if (::poll(&waiter, 1, 100) <= 0) continue;
    if (::read(fd, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

// The stored messages as "thread|role|content" lines, oldest first.
inline std::vector<std::string> stored_messages() {
  std::vector<std::string> lines;
  auto history = store::get_chat_history();
  if (history) {
    for (const auto& message : *history) lines.push_back(message.thread_id + "|" + message.role + "|" + message.content);
  } else {
    lines.push_back("error: " + history.error());
  }
  return lines;
}

}  // namespace quorvane::testing
