#include "api_server/request_handling.h"

#include <fmt/format.h>
#include <strings.h>

#include "api_server/brief_poll.h"
#include "api_server/embeddings.h"
#include "api_server/host_guard.h"
#include "api_server/local_engine_wait.h"
#include "api_server/upstream_relay.h"
#include "common/http_server.h"
#include "common/json.h"
#include "common/text.h"
#include "inference/engine_ports.h"
#include "inference/inference_activity.h"
#include "inference/model_catalogue.h"
#include "inference/model_files.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
namespace {

constexpr size_t kMaxBody = 10 * 1024 * 1024;

std::string model_list_body() {
  const std::string active = inference::get_stored_active_model();
  JsonMap data = JsonMap::array();
  for (const auto& row : inference::get_curated_presets()) {
    data.push_back({{"active", row.id == active}, {"id", row.id}, {"object", "model"}, {"owned_by", row.source}});
  }
  data.push_back({{"active", true}, {"id", "quorvane-local-default"}, {"object", "model"}, {"owned_by", "quorvane"}});
  return dump_json(JsonMap{{"data", std::move(data)}, {"object", "list"}});
}

std::string error_body(std::string_view code, std::string_view message, std::string_view type) {
  return dump_json(JsonMap{{"error", {{"code", code}, {"message", message}, {"type", type}}}});
}

// The offline reply; when llama-server could not be started for the request, its cause follows.
std::string backend_offline_body(const inference::EngineDemand& engine) {
  std::string message = fmt::format(
      "No local inference backend active on :{} (llama-server) or :{} (Ollama). Start a model inside Quorvane "
      "Preferences -> Local Models.",
      inference::llama_server_port(), inference::ollama_port());
  if (engine.kind == inference::EngineDemand::Kind::Failed) message += " " + inference::engine_failure_sentence(engine);
  return error_body("model_not_loaded", message, "backend_offline");
}

std::string information_body() {
  return dump_json(JsonMap{{"endpoints", {"/v1/models", "/v1/chat/completions", "/v1/embeddings"}},
                           {"service", "quorvane-openai-bridge"},
                           {"sse_streaming", true},
                           {"status", "ok"}});
}

// Reads a request body for its top-level "stream": true without building the document (this runs on
// every chat request). The last "stream" member counts, as it would in the parsed document.
class StreamMember : public nlohmann::json_sax<Json> {
 public:
  bool streamed() const { return top_is_object_ && stream_; }

  bool null() override { return value(false); }
  bool boolean(bool flag) override { return value(flag); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object_ = true;
    value(false);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    at_stream_ = depth_ == 1 && name == "stream";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(false);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    top_is_object_ = false;
    return false;
  }

 private:
  bool value(bool flag) {
    if (at_stream_) stream_ = flag;
    at_stream_ = false;
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool at_stream_ = false;
  bool stream_ = false;
};

bool wants_stream(std::string_view body) {
  const std::string text = decode_utf8_lossy(body);
  if (!json_depth_within(text)) return false;
  StreamMember member;
  return Json::sax_parse(text, &member) && member.streamed();
}

enum class Relayed { Answered, Unreachable, NoReply };

// One chat request relayed to the engine on `port`. Unreachable: the engine has not seen it.
asio::awaitable<Relayed> relay_chat(tcp::socket& socket, uint16_t port, const std::string& body, bool streamed) {
  if (streamed) {
    co_return co_await stream_proxy_post(socket, port, "/v1/chat/completions", body) ? Relayed::Answered
                                                                                     : Relayed::Unreachable;
  }
  auto reply = co_await relay_openai_post(port, "/v1/chat/completions", body);
  if (!reply) co_return reply.error() == RelayFailure::Unreachable ? Relayed::Unreachable : Relayed::NoReply;
  co_await write_http_response(socket, reply->status, reply->body);
  co_return Relayed::Answered;
}

asio::awaitable<void> serve_chat(tcp::socket& socket, const std::string& body) {
  const bool streamed = wants_stream(body);
  const uint16_t llama = inference::llama_server_port();
  // Unless this process knows the folder's llama-server to serve, a recorded one (perhaps still loading
  // its model, answering 503 meanwhile) is looked for first, and the request is held while it loads. A
  // demand also holds the request's turn at the engine, so that no idle unload ends it under the
  // exchange.
  auto ready = inference::ready_local_engine_now();
  bool looked = ready.has_value();
  inference::EngineDemand engine = looked ? std::move(*ready) : inference::EngineDemand{};
  if (!looked && inference::read_llama_server_record()) {
    engine = co_await await_local_engine_async();
    looked = true;
  }
  const Relayed first = co_await relay_chat(socket, llama, body, streamed);
  if (first == Relayed::Answered) co_return;
  // Nothing listens for llama-server (or the engine known to serve has gone meanwhile): the active
  // model's is started, or a start under way joined, and the request is held while the model loads. (A
  // request that reached an engine is never sent twice.)
  if (first == Relayed::Unreachable && (!looked || engine.kind == inference::EngineDemand::Kind::Ready)) {
    engine = co_await await_local_engine_async();
    if (engine.kind == inference::EngineDemand::Kind::Ready &&
        co_await relay_chat(socket, llama, body, streamed) == Relayed::Answered) {
      co_return;
    }
  }
  if (co_await relay_chat(socket, inference::ollama_port(), body, streamed) == Relayed::Answered) co_return;
  co_await write_http_response(socket, "503 Service Unavailable", backend_offline_body(engine));
}

asio::awaitable<void> serve_embeddings(tcp::socket& socket, const std::string& body) {
  if (const auto refusal = embeddings_refusal(body)) {
    co_await write_http_response(socket, "400 Bad Request", *refusal);
    co_return;
  }
  if (auto reply = co_await forward_openai_post(inference::llama_server_port(), "/v1/embeddings", body);
      reply && reply->status.starts_with("200")) {
    co_await write_http_response(socket, reply->status, reply->body);
    co_return;
  }
  co_await write_http_response(socket, "200 OK", co_await embeddings_reply_body(body));
}

asio::awaitable<void> serve(tcp::socket& socket) {
  auto request = co_await read_http_request(socket, RequestLimits{.max_head_bytes = 64 * 1024,
                                                                  .max_body_bytes = kMaxBody,
                                                                  .deadline = 5s});
  if (!request) {
    // A refusal says why; a peer that went away or never finished its head gets nothing.
    switch (request.error()) {
      case RequestError::BodyTooLarge:
        co_await write_http_response(
            socket, "413 Payload Too Large",
            error_body("payload_too_large", "Request bodies are limited to 10485760 bytes.", "invalid_request_error"));
        break;
      case RequestError::HeadTooLarge:
        co_await write_http_response(
            socket, "431 Request Header Fields Too Large",
            error_body("header_too_large", "Request heads are limited to 65536 bytes.", "invalid_request_error"));
        break;
      case RequestError::Malformed:
        co_await write_http_response(
            socket, "400 Bad Request",
            error_body("malformed_request", "The request is not HTTP this server can read.", "invalid_request_error"));
        break;
      case RequestError::Closed:
      case RequestError::TimedOut:
        break;
    }
    co_return;
  }
  if (!host_names_loopback(request->header("Host"))) {
    co_await write_http_response(
        socket, "403 Forbidden",
        error_body("forbidden_host", "This server answers only requests addressed to 127.0.0.1, localhost or [::1].",
                   "invalid_request_error"));
    co_return;
  }
  if (::strcasecmp(request->method.c_str(), "OPTIONS") == 0) {
    co_await write_http_response(socket, "204 No Content", "");
    co_return;
  }
  inference::touch_inference_activity();
  const std::string& path = request->target;
  if (path == "/models" || path == "/v1/models") {
    co_await write_http_response(socket, "200 OK", model_list_body());
  } else if (path == "/chat/completions" || path == "/v1/chat/completions") {
    co_await serve_chat(socket, request->body);
  } else if (path == "/embeddings" || path == "/v1/embeddings") {
    co_await serve_embeddings(socket, request->body);
  } else {
    co_await write_http_response(socket, "200 OK", information_body());
  }
}

}  // namespace

asio::awaitable<void> handle_connection(tcp::socket socket) {
  const ConnectionOnLoop counted;
  co_await serve(socket);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace quorvane::api_server
