#pragma once
// The embeddings route when llama-server does not serve it: Ollama's embedding model per input, else
// the local hashed embedding.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::api_server {

// Ollama's "nomic-embed-text" vector of the input's first 4,000 code points; nullopt when Ollama does
// not give a non-empty one in time.
boost::asio::awaitable<std::optional<std::vector<float>>> ollama_embedding(std::string_view input);

// Inputs one request may carry (OpenAI's own limit): each costs a vector in the reply, so without a cap
// a small body of tiny inputs would ask for gigabytes.
inline constexpr size_t kMaxEmbeddingInputs = 2048;

// The error body (API error shape) refusing a request with more inputs than that; nullopt otherwise.
std::optional<std::string> embeddings_refusal(std::string_view request_body);

// The OpenAI-style embedding list for a request body. When any input falls back to the local embedding,
// every input does, so the vectors of one reply share one dimension. "encoding_format": "base64" is
// honoured as OpenAI's clients expect (float32 little-endian, base64).
boost::asio::awaitable<std::string> embeddings_reply_body(std::string_view request_body);

}  // namespace quorvane::api_server
