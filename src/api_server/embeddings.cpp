/*
 * Answers an embeddings request without llama-server: it collects the string inputs, asks Ollama
 * for one vector after another, and computes the whole set locally if one of them fails. The
 * vectors then go into the reply as JSON numbers or base64 text. embeddings_reply_body does not
 * apply the input cap itself, so embeddings_refusal has to be asked first.
 */
#include "api_server/embeddings.h"

#include <fmt/format.h>
#include <sodium.h>

#include <chrono>
#include <cstring>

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
    // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut falls only
    // before a byte that starts one. With a count of 2, "aéb" stops at "b" and yields the three
    // bytes of "aé".
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, at);
}

std::vector<float> local_embedding(std::string_view input) {
  const auto vector = store::compute_local_embedding(input);
  return {vector.begin(), vector.end()};
}

// The vector as OpenAI's "base64" encoding: its float32 values, little-endian, in standard base64.
std::string vector_base64(const std::vector<float>& vector) {
  std::string bytes(vector.size() * sizeof(float), '\0');
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, &vector[i], sizeof bits);
    // Shifting the bits out makes the byte order independent of the host's: 1.0f is 0x3F800000 and
    // becomes 00 00 80 3F.
    for (size_t byte = 0; byte < 4; ++byte) bytes[i * 4 + byte] = static_cast<char>((bits >> (8 * byte)) & 0xFF);
  }
  // The encoded length includes a terminating zero, which the resize below removes: one float's 4
  // bytes need 9 here and leave 8 characters, "AACAPw==" for 1.0f.
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

JsonMap vector_json(const std::vector<float>& vector) {
  JsonMap numbers = JsonMap::array();
  numbers.get_ref<JsonMap::array_t&>().reserve(vector.size());
  for (const float value : vector) numbers.push_back(json_f32(value));
  return numbers;
}

}  // namespace

// The input view is read only before the first suspension, as the request carries its own copy of
// the text.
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
  // The connect allowance is added on top, so a slow connect does not eat into the 3 s meant for
  // the answer.
  request.total_timeout = 350ms + 3s;
  const auto reply = co_await async_http_request(std::move(request));
  if (!reply) co_return std::nullopt;
  const auto parsed = parse_json(decode_utf8_lossy(reply->body));
  if (!parsed || !parsed->is_object()) co_return std::nullopt;
  const auto embedding = parsed->find("embedding");
  // The HTTP status is not looked at; an error reply ends here for want of an "embedding" array.
  if (embedding == parsed->end() || !embedding->is_array()) co_return std::nullopt;
  std::vector<float> vector;
  vector.reserve(embedding->size());
  for (const auto& number : *embedding) {
    if (number.is_number()) vector.push_back(number.get<float>());
  }
  // Covers both an empty array and one that holds no numbers.
  if (vector.empty()) co_return std::nullopt;
  co_return vector;
}

std::optional<std::string> embeddings_refusal(std::string_view request_body) {
  const auto parsed = parse_json(decode_utf8_lossy(request_body));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto input = parsed->find("input");
  // The cap is inclusive: 2048 elements pass and 2049 are refused. Elements of every type count,
  // even those the reply would pass over. A body that cannot be parsed is not refused here.
  if (input == parsed->end() || !input->is_array() || input->size() <= kMaxEmbeddingInputs) return std::nullopt;
  return dump_json(JsonMap{{"error",
                            {{"code", "too_many_inputs"},
                             {"message", fmt::format("A request may carry at most {} inputs; this one has {}.",
                                                     kMaxEmbeddingInputs, input->size())},
                             {"type", "invalid_request_error"}}}});
}

asio::awaitable<std::string> embeddings_reply_body(std::string_view request_body) {
  const auto parsed = parse_json(decode_utf8_lossy(request_body));
  // An unreadable body becomes null, which leaves the inputs empty and leads to a normal reply
  // with an empty list and zero tokens.
  const Json request = parsed ? *parsed : Json(nullptr);
  std::vector<std::string> inputs;
  std::string model = "quorvane-local-embed";
  bool base64 = false;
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
    // The requested name is only echoed in the reply; it does not choose what computes the
    // vectors.
    if (const auto name = request.find("model"); name != request.end() && name->is_string()) model = *name;
    // OpenAI's client libraries ask for base64 unless told otherwise, and decode whatever comes back.
    const auto format = request.find("encoding_format");
    base64 = format != request.end() && format->is_string() && *format == "base64";
  }

  std::vector<std::vector<float>> vectors;
  vectors.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto vector = co_await ollama_embedding(input);
    // One failure already sends every input to the local embedding, so asking further would only
    // add waits of up to 3.35 s each.
    if (!vector) break;
    vectors.push_back(std::move(*vector));
  }
  // If the third of three inputs fails, the two vectors already fetched are dropped and all three
  // are computed locally. With no inputs the sizes are equal and nothing happens.
  if (vectors.size() < inputs.size()) {
    vectors.clear();
    for (const auto& input : inputs) vectors.push_back(local_embedding(input));
  }

  JsonMap data = JsonMap::array();
  uint64_t tokens = 0;
  for (size_t index = 0; index < inputs.size(); ++index) {
    JsonMap entry = JsonMap::object();
    entry["embedding"] = base64 ? JsonMap(vector_base64(vectors[index])) : vector_json(vectors[index]);
    entry["index"] = index;
    entry["object"] = "embedding";
    data.push_back(std::move(entry));
    // Usage is an estimate of one token per four bytes, rounded down for each input: two inputs of
    // 7 bytes count 1 + 1 = 2.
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
