#include "inference/llama_server_client.h"

#include "common/json.h"
#include "inference/engine_exchange.h"
#include "inference/engine_ports.h"

namespace quorvane::inference {
using namespace std::chrono_literals;
namespace {

JsonMap message(std::string_view role, std::string_view content) {
  JsonMap entry = JsonMap::object();
  entry["content"] = std::string(content);
  entry["role"] = std::string(role);
  return entry;
}

}  // namespace

std::optional<std::string> query_local_llama_server(std::string_view prompt,
                                                    const std::optional<std::string>& system_text) {
  JsonMap messages = JsonMap::array();
  if (system_text) messages.push_back(message("system", *system_text));
  messages.push_back(message("user", prompt));
  JsonMap body = JsonMap::object();
  body["messages"] = std::move(messages);
  body["stream"] = false;
  body["temperature"] = 0.7;
  const auto reply = exchange_json(EngineExchange{
      .port = llama_server_port(),
      .method = "POST",
      .target = "/v1/chat/completions",
      .headers = {{"User-Agent", "QuorvaneLlamaServerClient/1.0"}, {"Content-Type", "application/json"}},
      .body = dump_json(body),
      .read_timeout = 45s});
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto choices = reply->find("choices");
  if (choices == reply->end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  const auto message_it = first.find("message");
  if (message_it == first.end() || !message_it->is_object()) return std::nullopt;
  const auto content = message_it->find("content");
  if (content == message_it->end()) return std::nullopt;
  return non_blank_text(*content);
}

}  // namespace quorvane::inference
