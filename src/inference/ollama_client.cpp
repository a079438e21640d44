/*
 * Asks the local Ollama daemon for its model lists, picks the model for a chat turn and runs one
 * streamed generation. The choice starts from the installed tags and asks for the running models
 * only when the active model does not settle it. For lists, a failed exchange or an unexpected
 * reply shape turns into an empty result, while a generation carries its error back in the answer.
 * Nothing is remembered between calls, so each choice follows what the daemon says at that moment.
 */
#include "inference/ollama_client.h"

#include <algorithm>
#include <cctype>

#include "inference/engine_exchange.h"
#include "inference/engine_ports.h"
#include "inference/model_files.h"

namespace quorvane::inference {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  // The unsigned char parameter is needed because tolower is undefined for negative values, which
  // the bytes of a non-ASCII name can be where char is signed.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

}  // namespace

std::string ollama_pull_name(std::string_view model_id) {
  // Handled before the prefix is dropped, which would leave "qwen3" without its size tag. An id
  // such as "ollama-qwen3:1.7b" already carries the tag and becomes "qwen3:1.7b".
  if (model_id == "ollama-qwen3") return "qwen3:8b";
  while (model_id.starts_with("ollama-")) model_id.remove_prefix(7);
  return std::string(model_id);
}

std::vector<std::string> fetch_ollama_model_list(std::string_view path) {
  const auto body = exchange_json(EngineExchange{.port = ollama_port(), .target = std::string(path)});
  std::vector<std::string> names;
  if (!body || !body->is_object()) return names;
  const auto models = body->find("models");
  if (models == body->end() || !models->is_array()) return names;
  for (const auto& model : *models) {
    // Entries of the wrong shape are skipped singly, so one of them does not cost the whole list.
    if (!model.is_object()) continue;
    const auto name = model.find("name");
    if (name != model.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::optional<Json> fetch_ollama_tags() {
  return exchange_json(EngineExchange{.port = ollama_port(),
                                      .target = "/api/tags",
                                      .headers = {{"User-Agent", "QuorvaneModelManager/1.0"}}});
}

std::optional<std::string> resolve_ollama_model_name() {
  const auto tags = fetch_ollama_model_list("/api/tags");
  // A daemon that cannot be reached and one without models look alike here. This return also
  // guarantees that tags.front() at the end has an element.
  if (tags.empty()) return std::nullopt;

  const std::string active = get_stored_active_model();
  if (active.size() >= 7 && active.starts_with("ollama-")) {
    // Matched by the name the row pulls, so the catalogue's Ollama model is used once pulled.
    std::string wanted = ollama_pull_name(active);
    // The comparison is exact: with "ollama-qwen3" active and only "qwen3:1.7b" installed, the
    // choice moves on to the running models.
    if (std::ranges::find(tags, wanted) != tags.end()) return wanted;
  }
  if (const auto running = fetch_ollama_model_list("/api/ps"); !running.empty()) return running.front();
  if (std::ranges::find(tags, "qwen3:1.7b") != tags.end()) return std::string("qwen3:1.7b");
  for (const auto& tag : tags) {
    if (lower_ascii(tag).find("qwen") != std::string::npos) return tag;
  }
  return tags.front();
}

namespace {

// A line of the streamed generation, or the whole reply: its "response" adds to the answer, an
// "error" ends it.
AnswerLine generation_part(const Json& part) {
  // Tested first, so a part with both an error and a "response" counts as an error.
  if (auto error = engine_error_message(part)) return AnswerLine{.error = std::move(error)};
  const auto response = part.is_object() ? part.find("response") : part.end();
  if (!part.is_object() || response == part.end() || !response->is_string()) return {};
  return AnswerLine{.piece = response->get<std::string>()};
}

AnswerLine generation_line(std::string_view line) {
  const auto part = parse_json(line);
  return part ? generation_part(*part) : AnswerLine{};
}

}  // namespace

EngineAnswer query_local_ollama(std::string_view prompt, std::string_view model, RequestCancel* cancel) {
  JsonMap body = JsonMap::object();
  // Ollama keeps the model loaded for 30 minutes after the request, which spares a following turn
  // the load time.
  body["keep_alive"] = "30m";
  body["model"] = std::string(model);
  body["prompt"] = std::string(prompt);
  // Streamed: a long answer is waited for as long as it keeps coming.
  body["stream"] = true;
  body["think"] = false;
  return exchange_chat_answer(ChatExchange{
      .request = {.port = ollama_port(),
                  .method = "POST",
                  .target = "/api/generate",
                  .headers = {{"User-Agent", "QuorvaneLocalDesktop/1.0"}, {"Content-Type", "application/json"}},
                  .body = dump_json(body)},
      .stream_type = "application/x-ndjson",
      .read_line = generation_line,
      .read_whole = generation_part,
      .cancel = cancel});
}

}  // namespace quorvane::inference
