#include "inference/llama_server_client.h"

#include "common/json.h"
#include "common/text.h"
#include "inference/engine_ports.h"

namespace quorvane::inference {
namespace {

JsonMap message(std::string_view role, std::string_view content) {
  JsonMap entry = JsonMap::object();
  entry["content"] = std::string(content);
  entry["role"] = std::string(role);
  return entry;
}

// `object`[`key`], when `object` is an object that has it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The text of the first choice's `part` ("message" when whole, "delta" when streamed).
std::string first_choice_text(const Json& reply, std::string_view part) {
  const Json* choices = member(reply, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
  const Json* content = member(choices->front(), part);
  if (content != nullptr) content = member(*content, "content");
  return content != nullptr && content->is_string() ? content->get<std::string>() : std::string();
}

AnswerLine whole_reply(const Json& body) {
  if (auto error = engine_error_message(body)) return AnswerLine{.error = std::move(error)};
  return AnswerLine{.piece = first_choice_text(body, "message")};
}

// One line of the server-sent events: "data: {chunk}" adds its delta; "data: [DONE]", comments
// (pings) and other fields add nothing; an error event ends the answer.
AnswerLine event_line(std::string_view line) {
  const bool error_field = line.starts_with("error:");
  if (!line.starts_with("data:") && !error_field) return {};
  std::string_view data = line.substr(error_field ? 6 : 5);
  if (data.starts_with(' ')) data.remove_prefix(1);
  if (data == "[DONE]") return {};
  const auto event = parse_json(data);
  if (!event) return {};
  if (error_field) return AnswerLine{.error = engine_error_message(Json{{"error", *event}})};
  if (auto error = engine_error_message(*event)) return AnswerLine{.error = std::move(error)};
  return AnswerLine{.piece = first_choice_text(*event, "delta")};
}

}  // namespace

EngineAnswer query_local_llama_server(std::string_view prompt, const std::optional<std::string>& system_text,
                                      RequestCancel* cancel) {
  JsonMap messages = JsonMap::array();
  if (system_text) messages.push_back(message("system", *system_text));
  messages.push_back(message("user", prompt));
  JsonMap body = JsonMap::object();
  body["messages"] = std::move(messages);
  // Streamed, so that a long answer is waited for as long as it keeps coming, and so that closing the
  // connection (the user's stop) ends the generation in the engine.
  body["stream"] = true;
  body["temperature"] = 0.7;
  return exchange_chat_answer(ChatExchange{
      .request = {.port = llama_server_port(),
                  .method = "POST",
                  .target = "/v1/chat/completions",
                  .headers = {{"User-Agent", "QuorvaneLlamaServerClient/1.0"}, {"Content-Type", "application/json"}},
                  .body = dump_json(body)},
      .stream_type = "text/event-stream",
      .read_line = event_line,
      .read_whole = whole_reply,
      .cancel = cancel});
}

}  // namespace quorvane::inference
