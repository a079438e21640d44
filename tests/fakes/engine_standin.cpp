/*
 * Plays a model engine over HTTP on the loopback address, answering /api and /v1 routes with
 * content taken from its options. The constructor binds the port and starts threads that run one
 * io_context; accept_loop starts a serve coroutine per connection, which reads requests, records
 * them and passes them to respond. That one holds replies back while loading or delayed, then
 * streams them or sends a body built by whole_route. Threads and coroutines share State through
 * shared_ptr; its mutex guards the records, the connection count and the open sockets, while the
 * options are only read.
 */
#include "fakes/engine_standin.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "common/http_server.h"
#include "common/json.h"

namespace quorvane::fakes {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct EngineStandIn::State {
  explicit State(EngineOptions given) : options(std::move(given)), acceptor(io) {}

  EngineOptions options;
  // Initialised from options, so it must be declared after them. Until this moment respond answers
  // 503.
  std::chrono::steady_clock::time_point loaded_at = std::chrono::steady_clock::now() + options.load_time;
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor;
  uint16_t port = 0;  // the acceptor's, kept for after it has closed
  std::vector<std::thread> threads;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  size_t connections = 0;
  std::set<tcp::socket*> open_sockets;  // closed when the stand-in goes away, as a process's would be
};

namespace {

using State = EngineStandIn::State;

// The connection lines of a reply: kept open for the next request unless the client asked to close,
// with the fields llama-server's HTTP library sends.
std::string_view link_lines(bool keep_alive) {
  return keep_alive ? "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=100" : "Connection: close";
}

// The framing is a complete header line, either Content-Length or Transfer-Encoding, without its
// line end. The text closes with the blank line that ends the headers.
std::string head(unsigned status, std::string_view content_type, std::string_view framing, bool keep_alive) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n{}\r\n{}\r\n\r\n", status, status_reason(status),
                     content_type, framing, link_lines(keep_alive));
}

// The size is written in hexadecimal: 26 bytes start with "1a". The data must not be empty,
// because a chunk of size 0 ends the body.
std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

// A whole reply: chunked in two pieces (to exercise decoding) or with a Content-Length.
std::string whole_reply(const State& state, bool keep_alive, unsigned status, std::string_view body) {
  if (!state.options.chunked_replies) {
    return head(status, "application/json; charset=utf-8", fmt::format("Content-Length: {}", body.size()), keep_alive) +
           std::string(body);
  }
  // The 15 bytes of {"status":"ok"} go out as chunks of 7 and 8. A body needs at least two bytes,
  // or the first half would be empty and end the reply early.
  const size_t half = body.size() / 2;
  return head(status, "application/json; charset=utf-8", "Transfer-Encoding: chunked", keep_alive) + chunk(body.substr(0, half)) +
         chunk(body.substr(half)) + "0\r\n\r\n";
}

// A client that reads the same clock can subtract this stamp from its time of arrival to get the
// delay.
uint64_t steady_nanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string model_of(const Json& request) {
  return request.is_object() && request.contains("model") && request["model"].is_string() ? request["model"].get<std::string>()
                                                                                          : std::string("stand-in");
}

// Only the model and the reply text vary; the id, time and token counts are constants, unrelated
// to the length of either text.
Json completion(const State& state, const Json& request) {
  return Json{{"id", "chatcmpl-standin"},
              {"object", "chat.completion"},
              {"created", 1700000000},
              {"model", model_of(request)},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message", {{"role", "assistant"}, {"content", state.options.reply}}},
                                            {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
}

// The reply text cut into `count` deltas.
std::vector<std::string> pieces_of(const std::string& text, int count) {
  std::vector<std::string> pieces;
  const size_t parts = static_cast<size_t>(std::max(count, 1));
  // Rounds up, so there are never more pieces than asked for, but there may be fewer: 10 bytes in
  // 4 parts give a step of 3 and pieces of 3, 3, 3 and 1, while 6 parts give a step of 2 and only
  // 5 pieces.
  const size_t step = std::max<size_t>(1, (text.size() + parts - 1) / parts);
  // An empty text still gives one empty piece, so a stream has a first event to carry the role.
  for (size_t at = 0; at < text.size() || pieces.empty(); at += step) pieces.push_back(text.substr(at, step));
  return pieces;
}

// Waits on a timer instead of sleeping, so the thread can serve other connections during the gap.
// A gap of zero or less returns at once.
asio::awaitable<void> pause(const State& state) {
  if (state.options.stream_gap.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, state.options.stream_gap);
  co_await timer.async_wait(asio::use_awaitable);
}

// Sends server-sent events, each in its own HTTP chunk, and gives up at the first failed write.
asio::awaitable<void> stream_chat_completion(State& state, tcp::socket& socket, bool keep_alive, const Json& request) {
  if (!co_await write_all(socket, head(200, "text/event-stream", "Transfer-Encoding: chunked", keep_alive))) co_return;
  const auto pieces = pieces_of(state.options.reply, state.options.stream_events);
  // Runs once more than there are pieces. With 3 pieces, index 0 carries the role and the first
  // text, 1 and 2 carry text, and 3 has an empty delta with finish_reason "stop".
  for (size_t index = 0; index <= pieces.size(); ++index) {
    const bool last = index == pieces.size();
    Json delta = last ? Json::object() : Json{{"content", pieces[index]}};
    if (index == 0) delta["role"] = "assistant";
    Json event{{"id", "chatcmpl-standin"},
               {"object", "chat.completion.chunk"},
               {"created", 1700000000},
               {"model", model_of(request)},
               {"choices", Json::array({Json{{"index", 0}, {"delta", delta},
                                             {"finish_reason", last ? Json("stop") : Json(nullptr)}}})}};
    // Taken just before the write, so the gap that came before this event is not part of the
    // measured delay.
    if (state.options.stamp_events) event["t"] = steady_nanoseconds();
    if (!co_await write_all(socket, chunk("data: " + dump_json(event) + "\n\n"))) co_return;
    co_await pause(state);
  }
  // The [DONE] event ends the stream for the API's client; the chunk of size 0 ends the body for
  // HTTP, which a kept-open connection needs before its next reply.
  co_await write_all(socket, chunk("data: [DONE]\n\n") + "0\r\n\r\n");
}

// Sends one JSON value per line and per chunk. The gap also follows the last line, so the end of
// the body comes that much later.
asio::awaitable<void> stream_lines(State& state, tcp::socket& socket, bool keep_alive, const std::vector<Json>& lines) {
  if (!co_await write_all(socket, head(200, "application/x-ndjson", "Transfer-Encoding: chunked", keep_alive))) co_return;
  for (const auto& line : lines) {
    if (!co_await write_all(socket, chunk(dump_json(line) + "\n"))) co_return;
    co_await pause(state);
  }
  co_await write_all(socket, "0\r\n\r\n");
}

std::vector<Json> pull_progress(const std::string& name) {
  constexpr uint64_t total = 4096;
  std::vector<Json> lines{Json{{"status", "pulling manifest"}}};
  // Gives three lines, at 0, 2048 and 4096 bytes. The total is a multiple of the step, so the last
  // one reports completion, and the whole list has seven lines.
  for (uint64_t completed = 0; completed <= total; completed += 2048) {
    lines.push_back(Json{{"status", "pulling 6e4c38e1172f"}, {"digest", "sha256:6e4c38e1172f"}, {"total", total},
                         {"completed", completed}});
  }
  lines.push_back(Json{{"status", "verifying sha256 digest"}});
  lines.push_back(Json{{"status", "writing manifest"}});
  lines.push_back(Json{{"status", "success"}});
  (void)name;
  return lines;
}

Json embedding_json(const State& state) {
  Json vector = Json::array();
  for (const float value : state.options.embedding) vector.push_back(value);
  return vector;
}

// Every reply that is not streamed, as whole bytes.
std::string whole_route(const State& state, bool keep_alive, const std::string& path, const Json& body) {
  // Paths must match exactly and the request's method plays no part. Streamed requests that
  // respond handles itself never get here.
  const auto& options = state.options;
  if (path == "/api/tags") {
    Json models = Json::array();
    for (const auto& [name, size] : options.tags) {
      models.push_back(Json{{"name", name}, {"model", name}, {"size", size}, {"digest", "0123abcd"}});
    }
    return whole_reply(state, keep_alive, 200, dump_json(Json{{"models", models}}));
  }
  if (path == "/api/ps") {
    Json models = Json::array();
    for (const auto& name : options.running) models.push_back(Json{{"name", name}, {"model", name}});
    return whole_reply(state, keep_alive, 200, dump_json(Json{{"models", models}}));
  }
  if (path == "/api/generate") {
    return whole_reply(state, keep_alive, 200,
                       dump_json(Json{{"model", model_of(body)}, {"response", options.reply}, {"done", true}}));
  }
  if (path == "/api/chat") {
    const Json message{{"role", "assistant"}, {"content", options.reply}};
    return whole_reply(state, keep_alive, 200, dump_json(Json{{"model", model_of(body)}, {"message", message}, {"done", true}}));
  }
  if (path == "/api/embeddings") {
    // A refusal is a 200 with an empty vector, not an error status. The second test keeps an unset
    // option from matching requests whose prompt is empty or missing.
    const bool refused = body.is_object() && body.value("prompt", std::string()) == options.embedding_fails_for &&
                         !options.embedding_fails_for.empty();
    return whole_reply(state, keep_alive, 200, dump_json(Json{{"embedding", refused ? Json::array() : embedding_json(state)}}));
  }
  if (path == "/api/pull") {
    const std::string name = body.is_object() ? body.value("name", body.value("model", "")) : "";
    // A name that is not pullable gets status 500 with an error object.
    if (std::ranges::find(options.pullable, name) == options.pullable.end()) {
      return whole_reply(state, keep_alive, 500, dump_json(Json{{"error", "pull model manifest: file does not exist"}}));
    }
    return whole_reply(state, keep_alive, 200, dump_json(Json{{"status", "success"}}));
  }
  // Reached only once loading is over, since respond answers 503 on every path before that.
  if (path == "/health") return whole_reply(state, keep_alive, 200, R"({"status":"ok"})");
  if (path == "/v1/models") {
    Json data = Json::array();
    for (const auto& [name, size] : options.tags) {
      data.push_back(Json{{"id", name}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "library"}});
    }
    return whole_reply(state, keep_alive, 200, dump_json(Json{{"object", "list"}, {"data", data}}));
  }
  if (path == "/v1/chat/completions") return whole_reply(state, keep_alive, 200, dump_json(completion(state, body)));
  if (path == "/v1/embeddings") {
    const Json reply{{"object", "list"},
                     {"data", Json::array({Json{{"object", "embedding"}, {"embedding", embedding_json(state)},
                                                {"index", 0}}})},
                     {"model", model_of(body)},
                     {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}};
    return whole_reply(state, keep_alive, 200, dump_json(reply));
  }
  return whole_reply(state, keep_alive, 404, R"({"error":"not found"})");
}

// Ollama's streamed generation: the reply in `stream_events` pieces, then the closing line.
std::vector<Json> generate_lines(const State& state, const Json& body) {
  std::vector<Json> lines;
  for (const auto& piece : pieces_of(state.options.reply, state.options.stream_events)) {
    lines.push_back(Json{{"model", model_of(body)}, {"response", piece}, {"done", false}});
  }
  // The closing line has no text of its own, so joining the responses of all lines gives the reply
  // exactly.
  lines.push_back(Json{{"model", model_of(body)}, {"response", ""}, {"done", true}, {"done_reason", "stop"}});
  return lines;
}

std::vector<Json> chat_lines(const State& state, const Json& body) {
  // The whole reply sits in the first line; stream_events does not divide it here.
  return {Json{{"model", model_of(body)}, {"message", {{"role", "assistant"}, {"content", state.options.reply}}},
               {"done", false}},
          Json{{"model", model_of(body)}, {"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}};
}

// Answers one request; true when the reply was streamed.
asio::awaitable<bool> respond(State& state, tcp::socket& socket, const IncomingRequest& request, bool keep_alive) {
  const auto parsed = parse_json(request.body);
  // A body that does not parse becomes null, which counts as not streamed and which the routes
  // answer with their defaults.
  const Json body = parsed ? *parsed : Json(nullptr);
  const bool streamed = body.is_object() && body.value("stream", false);
  const std::string& path = request.target;
  // Both conditions must be met: the file exists, if one is named, and the load time has passed.
  // With a load time of 300 ms, a request at 100 ms gets 503 and one at 400 ms a real answer. The
  // file is looked up on each request, so removing it brings the loading state back.
  if ((!state.options.loaded_when.empty() && !std::filesystem::exists(state.options.loaded_when)) ||
      std::chrono::steady_clock::now() < state.loaded_at) {
    co_await write_all(socket, whole_reply(state, keep_alive, 503,
                                           R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"));
    co_return false;
  }
  if (path == "/v1/chat/completions") {
    // Holds back chat completions only, streamed or whole, before any byte of the reply. The fixed
    // delay runs first, then the wait for the file.
    asio::steady_timer wait(co_await asio::this_coro::executor);
    if (state.options.reply_delay.count() > 0) {
      wait.expires_after(state.options.reply_delay);
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    while (!state.options.reply_when.empty() && !std::filesystem::exists(state.options.reply_when)) {
      // Polls every 10 ms on a timer, leaving the thread free for other connections, which matters
      // when there is only one.
      wait.expires_after(std::chrono::milliseconds(10));
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  if (streamed && path == "/v1/chat/completions") {
    co_await stream_chat_completion(state, socket, keep_alive, body);
    co_return true;
  }
  if (streamed && path == "/api/generate") {
    co_await stream_lines(state, socket, keep_alive, generate_lines(state, body));
    co_return true;
  }
  if (streamed && path == "/api/chat") {
    const auto lines = chat_lines(state, body);
    co_await stream_lines(state, socket, keep_alive, lines);
    co_return true;
  }
  // A pull is streamed unless the request says otherwise, while the routes above stream only on
  // request. An unknown name goes on to whole_route, which answers with one error body even if a
  // stream was wanted.
  if (path == "/api/pull" && (!body.is_object() || body.value("stream", true)) &&
      std::ranges::find(state.options.pullable, body.is_object() ? body.value("name", std::string()) : "") !=
          state.options.pullable.end()) {
    const auto lines = pull_progress(body.value("name", std::string()));
    co_await stream_lines(state, socket, keep_alive, lines);
    co_return true;
  }
  const std::string reply = whole_route(state, keep_alive, path, body);
  co_await write_all(socket, reply);
  co_return false;
}

// The header's whole value must be "close", in any letter case; without the header the connection
// stays open.
bool asks_to_close(const IncomingRequest& request) {
  const auto connection = request.header("Connection");
  return connection && ::strcasecmp(connection->c_str(), "close") == 0;
}

// Serves requests on one connection until the client asks to close, closes, or stays silent for the
// read time-out (5 s, as llama-server's HTTP library).
asio::awaitable<void> serve(std::shared_ptr<State> state, tcp::socket socket) {
  boost::system::error_code ignored;
  // Sends small events at once instead of holding them until earlier data is acknowledged, which
  // would distort the gaps and stamps of a stream.
  socket.set_option(tcp::no_delay(true), ignored);
  {
    // The socket lives in this coroutine's frame, so its address holds until the coroutine ends.
    std::lock_guard lock(state->mutex);
    ++state->connections;
    state->open_sockets.insert(&socket);
  }
  for (unsigned answered = 0;; ++answered) {
    auto request = co_await read_http_request(socket);
    if (!request) break;
    {
      // The lock ends before respond is awaited: a coroutine suspended with it would block the
      // other connections and might resume on another thread.
      std::lock_guard lock(state->mutex);
      state->requests.push_back(RecordedRequest{request->method, request->target, request->headers, request->body});
    }
    // Comes after the recording, so with a limit of 2 the third request is listed but gets no
    // answer, only a closed connection. A limit of 0 means none.
    if (state->options.answers_per_connection != 0 && answered == state->options.answers_per_connection) break;
    const bool keep_alive = !asks_to_close(*request);
    const bool streamed = co_await respond(*state, socket, *request, keep_alive);
    if (!keep_alive) break;
    // Applies to streamed replies only. The client was told the connection stays open, then sees
    // it close after the given time.
    if (streamed && state->options.close_after_stream) {
      asio::steady_timer linger(socket.get_executor(), *state->options.close_after_stream);
      co_await linger.async_wait(asio::as_tuple(asio::use_awaitable));
      break;
    }
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::lock_guard lock(state->mutex);
  state->open_sockets.erase(&socket);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      // A closed acceptor ends the loop; other errors concern a single connection attempt, and
      // accepting goes on.
      if (error == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

// The port is bound and listening when the constructor returns, so a client can connect at once,
// even before a thread first runs the accept loop.
EngineStandIn::EngineStandIn(EngineOptions options) : state_(std::make_shared<State>(std::move(options))) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state_->options.port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(asio::socket_base::max_listen_connections);
  // With port 0 in the options the system picks a free one, which is known only after bind.
  state_->port = state_->acceptor.local_endpoint().port();
  // Queued before the threads start, because run returns at once when an io_context has no work.
  asio::co_spawn(state_->io, accept_loop(state_), asio::detached);
  for (unsigned i = 0; i < std::max(1u, state_->options.threads); ++i) {
    state_->threads.emplace_back([state = state_] { state->io.run(); });
  }
}

// The stop may overtake the posted close, so the acceptor is closed again below, after the threads
// have ended.
EngineStandIn::~EngineStandIn() {
  asio::post(state_->io, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  state_->io.stop();
  // Once they are joined, no thread runs a coroutine, and the acceptor and sockets can be used
  // from here.
  for (auto& thread : state_->threads) thread.join();
  // The port is free again and clients holding kept-alive connections see them closed, as when an
  // engine process ends.
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  std::lock_guard lock(state_->mutex);
  // The coroutines that own these sockets are suspended, not destroyed, so the pointers are still
  // valid.
  for (tcp::socket* socket : state_->open_sockets) socket->close(ignored);
}

uint16_t EngineStandIn::port() const { return state_->port; }

// Returns once the acceptor is closed; connections already open are still served, and port() keeps
// its value. Waiting also keeps the promise alive for the handler that refers to it. A call from
// the only io thread would wait forever.
void EngineStandIn::stop_accepting() {
  std::promise<void> closed;
  asio::post(state_->io, [state = state_, &closed] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
}

// Counts connections since the start, including those that have closed.
size_t EngineStandIn::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Returns a copy, so the caller can read it while serving goes on. Requests answered with 503
// while loading are in it too.
std::vector<RecordedRequest> EngineStandIn::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace quorvane::fakes
