#include "api_server/server_lifecycle.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <mutex>

#include "api_server/request_handling.h"
#include "api_server/upstream_relay.h"
#include "common/http_server.h"
#include "common/json.h"
#include "common/output.h"
#include "inference/engine_ports.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
namespace {

struct Server {
  std::mutex mutex;  // one start or stop at a time, so the log lines match what happened
  ServerLoop loop;
};

// Never destroyed: the server is not stopped at exit, and connection tasks may still run then.
Server& server() {
  static auto* instance = new Server;
  return *instance;
}

std::string address_text(uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

// The answer to a connection over the cap.
asio::awaitable<void> answer_busy(asio::ip::tcp::socket socket) {
  static const std::string body = dump_json(JsonMap{
      {"error",
       {{"code", "server_busy"}, {"message", "Too many connections to this server; try again shortly."}, {"type", "server_error"}}}});
  co_await write_http_response(socket, "503 Service Unavailable", body);
  boost::system::error_code ignored;
  socket.close(ignored);
}

void log_stopped(Server& state) {
  if (state.loop.running()) print_line(fmt::format("[API-SERVER] Stopped listening on {}", address_text(state.loop.port())));
}

}  // namespace

std::atomic<uint16_t> SERVER_PORT{1234};

Json to_json(const ApiServerStatus& status) {
  Json json = Json::object();
  json["running"] = status.running;
  json["port"] = status.port;
  json["endpoint_url"] = status.endpoint_url;
  json["upstream_engine"] = status.upstream_engine;
  return json;
}

ApiServerStatus get_status() {
  const uint16_t port = SERVER_PORT.load();
  return ApiServerStatus{.running = server().loop.running(),
                         .port = port,
                         .endpoint_url = fmt::format("http://127.0.0.1:{}/v1", port),
                         .upstream_engine = fmt::format("auto (llama.cpp :{} / Ollama :{})",
                                                        inference::llama_server_port(), inference::ollama_port())};
}

Result<ApiServerStatus> start_server(std::optional<uint16_t> port) {
  const uint16_t wanted = port.value_or(1234);
  auto& state = server();
  std::lock_guard lock(state.mutex);
  if (state.loop.running() && (state.loop.port() == wanted || wanted == 0)) return get_status();
  log_stopped(state);
  ConnectionLimits limits;
  limits.busy = [](asio::ip::tcp::socket accepted) {
    const auto executor = accepted.get_executor();
    asio::co_spawn(executor, answer_busy(std::move(accepted)), asio::detached);
  };
  auto started = state.loop.start(
      "127.0.0.1", wanted,
      [](asio::ip::tcp::socket accepted, ConnectionSlot slot) {
        // A connection stays on its loop for its whole life, together with its upstream connection, so a
        // relayed request never hops between threads (each hop costs a wake-up that can dwarf the relay).
        // Its place under the connection cap is freed when it ends.
        const auto executor = accepted.get_executor();
        asio::co_spawn(executor, handle_connection(std::move(accepted)), [slot = std::move(slot)](std::exception_ptr) {});
      },
      ServerLoop::Placement::ConnectionLoops,
      [](const std::string& error_text) { print_error_line(fmt::format("[API-SERVER] Accept error: {}", error_text)); },
      std::move(limits));
  if (!started) {
    return fail(fmt::format("Failed to bind OpenAI-compatible API server on {}: {}", address_text(wanted),
                            started.error()));
  }
  SERVER_PORT.store(state.loop.port());
  print_line(fmt::format("[API-SERVER] OpenAI-compatible Local Endpoint listening on http://{}/v1",
                         address_text(state.loop.port())));
  return get_status();
}

ApiServerStatus stop_server() {
  auto& state = server();
  std::lock_guard lock(state.mutex);
  log_stopped(state);
  state.loop.stop();
  return get_status();
}

}  // namespace quorvane::api_server
