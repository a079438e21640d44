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

// The OpenAI-style embedding list for a request body. When any input falls back to the local embedding,
// every input does, so the vectors of one reply share one dimension. "encoding_format": "base64" is
// honoured as OpenAI's clients expect (float32 little-endian, base64).
boost::asio::awaitable<std::string> embeddings_reply_body(std::string_view request_body);

}  // namespace quorvane::api_server
