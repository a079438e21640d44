#include "api_server/embeddings.h"

#include <chrono>

#include "common/http_client.h"
#include "common/json.h"
#include "common/text.h"
#include "inference/engine_ports.h"
#include "store/embedding.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace {

// The first `count` code points of UTF-8 text.
std::string_view first_code_points(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, at);
}

std::vector<float> local_embedding(std::string_view input) {
  const auto vector = store::compute_local_embedding(input);
  return {vector.begin(), vector.end()};
}

JsonMap vector_json(const std::vector<float>& vector) {
  JsonMap numbers = JsonMap::array();
  numbers.get_ref<JsonMap::array_t&>().reserve(vector.size());
  for (const float value : vector) numbers.push_back(json_f32(value));
  return numbers;
}

}  // namespace

asio::awaitable<std::optional<std::vector<float>>> ollama_embedding(std::string_view input) {
  JsonMap body = JsonMap::object();
  body["model"] = "nomic-embed-text";
  body["prompt"] = std::string(first_code_points(input, 4000));
  HttpRequest request;
  request.port = inference::ollama_port();
  request.method = "POST";
  request.target = "/api/embeddings";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_json(body);
  request.connect_timeout = 350ms;
  request.total_timeout = 350ms + 3s;
  const auto reply = co_await async_http_request(std::move(request));
  if (!reply) co_return std::nullopt;
  const auto parsed = parse_json(decode_utf8_lossy(reply->body));
  if (!parsed || !parsed->is_object()) co_return std::nullopt;
  const auto embedding = parsed->find("embedding");
  if (embedding == parsed->end() || !embedding->is_array()) co_return std::nullopt;
  std::vector<float> vector;
  vector.reserve(embedding->size());
  for (const auto& number : *embedding) {
    if (number.is_number()) vector.push_back(number.get<float>());
  }
  if (vector.empty()) co_return std::nullopt;
  co_return vector;
}

asio::awaitable<std::string> embeddings_reply_body(std::string_view request_body) {
  const auto parsed = parse_json(decode_utf8_lossy(request_body));
  const Json request = parsed ? *parsed : Json(nullptr);
  std::vector<std::string> inputs;
  std::string model = "quorvane-local-embed";
  if (request.is_object()) {
    if (const auto input = request.find("input"); input != request.end()) {
      if (input->is_string()) {
        inputs.push_back(*input);
      } else if (input->is_array()) {
        for (const auto& element : *input) {
          if (element.is_string()) inputs.push_back(element);
        }
      }
    }
    if (const auto name = request.find("model"); name != request.end() && name->is_string()) model = *name;
  }

  std::vector<std::vector<float>> vectors;
  vectors.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto vector = co_await ollama_embedding(input);
    if (!vector) break;
    vectors.push_back(std::move(*vector));
  }
  if (vectors.size() < inputs.size()) {
    vectors.clear();
    for (const auto& input : inputs) vectors.push_back(local_embedding(input));
  }

  JsonMap data = JsonMap::array();
  uint64_t tokens = 0;
  for (size_t index = 0; index < inputs.size(); ++index) {
    JsonMap entry = JsonMap::object();
    entry["embedding"] = vector_json(vectors[index]);
    entry["index"] = index;
    entry["object"] = "embedding";
    data.push_back(std::move(entry));
    tokens += inputs[index].size() / 4;
  }
  JsonMap reply = JsonMap::object();
  reply["data"] = std::move(data);
  reply["model"] = model;
  reply["object"] = "list";
  reply["usage"] = {{"prompt_tokens", tokens}, {"total_tokens", tokens}};
  co_return dump_json(reply);
}

}  // namespace quorvane::api_server
