#include "team_hub/hub_protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_server.h"
#include "common/json.h"
#include "common/text.h"
#include "team_hub/hub_host.h"
#include "team_hub/hub_service.h"

namespace quorvane::team_hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A request, head and body, fits in 64 KiB and arrives within the deadline.
constexpr size_t kMaxRequestBytes = 65536;

struct HubReply {
  std::string_view status;
  std::string body;
  std::string extra_headers;  // whole lines, each ended by CR LF
};

HubReply bad_request() { return {"400 Bad Request", R"({"error":"bad_request"})"}; }
HubReply invalid_json() { return {"400 Bad Request", R"({"error":"invalid_json"})"}; }
HubReply payload_too_large() { return {"413 Payload Too Large", R"({"error":"payload_too_large"})"}; }

// Whether the request's body was cut off at the size limit (it is then empty).
enum class BodyFit { WithinLimit, OverLimit };

HubReply route(TeamHub& hub, std::string_view method, std::string_view path, std::string_view body, BodyFit fit) {
  if (method == "POST" && (path == "/team/rag" || path == "/team/sync") && fit == BodyFit::OverLimit) {
    return payload_too_large();
  }
  if (method == "POST" && path == "/team/rag") {
    const auto request = parse_rag_req(body);
    if (!request) return invalid_json();
    return {"200 OK", dump_json(hub.hub_state().search(request->query))};
  }
  if (method == "POST" && path == "/team/sync") {
    auto request = parse_sync_req(body);
    if (!request) return invalid_json();
    auto merged = hub.hub_state().sync(std::move(*request));
    if (!merged) return {"507 Insufficient Storage", R"({"error":"team_hub_full"})"};
    return {"200 OK", dump_json(*merged)};
  }
  if (method == "GET" && path == "/team/snapshot") return {"200 OK", dump_json(hub.hub_state().snapshot())};
  if (method == "GET" && path == "/team/health") return {"200 OK", dump_json(to_json(hub.get_status()))};
  return {"404 Not Found", R"({"error":"not_found"})"};
}

// The answer to a request whose head was read; `request.body` is empty when the body did not arrive
// whole, which the routes that need one answer with "payload_too_large" when it was over the size
// limit and "invalid_json" otherwise. `peer` is the sender's address.
HubReply answer(TeamHub& hub, const IncomingRequest& request, BodyFit fit, const std::string& peer) {
  if (!host_names_this_machine(request.header("Host"), hub.host_names())) {
    return {"403 Forbidden", R"({"error":"forbidden_host"})"};
  }
  if (request.method == "OPTIONS") return {"200 OK", "{}"};
  // While a peer waits after too many wrong PINs, no PIN of its is looked at, the right one included:
  // otherwise guessing would go on at full speed and only the hit would be told apart.
  if (const auto wait = hub.pin_backoff().wait_for(peer); wait.count() > 0) {
    return {"429 Too Many Requests", R"({"error":"too_many_attempts"})", fmt::format("Retry-After: {}\r\n", wait.count())};
  }
  const std::string presented = decode_utf8_lossy(request.header("X-Team-Pin").value_or(""));
  if (!hub.hub_state().pin_accepts(trim(presented))) {
    hub.pin_backoff().record_failure(peer);
    return {"401 Unauthorized", R"({"error":"invalid_team_pin"})"};
  }
  hub.pin_backoff().record_success(peer);
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string body = decode_utf8_lossy(request.body);
  return route(hub, request.method, path, trim(body), fit);
}

// The request's Origin when it is one of the page origins the hub serves.
std::optional<std::string> allowed_origin(const TeamHub& hub, const IncomingRequest* request) {
  if (request == nullptr) return std::nullopt;
  const auto origin = request->header("Origin");
  if (!origin) return std::nullopt;
  const auto& allowed = hub.settings().allowed_origins;
  if (std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) return std::nullopt;
  return origin;
}

std::string reply_bytes(const HubReply& reply, const std::optional<std::string>& origin) {
  std::string head = fmt::format("HTTP/1.1 {}\r\n", reply.status);
  if (origin) head += fmt::format("Access-Control-Allow-Origin: {}\r\n", *origin);
  head += reply.extra_headers;
  head += fmt::format(
      "Vary: Origin\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type, X-Team-Pin\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n\r\n",
      reply.body.size());
  return head + reply.body;
}

// Writes the reply (write errors are ignored: the connection closes either way).
asio::awaitable<void> write_json(tcp::socket& socket, const HubReply& reply, const std::optional<std::string>& origin) {
  co_await write_all(socket, reply_bytes(reply, origin));
}

asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket, std::shared_ptr<TeamHub> hub, ConnectionSlot) {
  RequestLimits limits;
  limits.max_head_bytes = kMaxRequestBytes;
  limits.max_body_bytes = kMaxRequestBytes;
  limits.max_request_bytes = kMaxRequestBytes;
  limits.deadline = hub->settings().request_deadline;
  limits.crowded_first_byte = hub->settings().idle_when_crowded;
  std::optional<IncomingRequest> head_only;
  const auto request = co_await read_http_request(*socket, limits, &head_only);

  const IncomingRequest* head = request ? &*request : (head_only ? &*head_only : nullptr);
  std::optional<HubReply> reply;
  if (head != nullptr) {
    boost::system::error_code error;
    const auto remote = socket->remote_endpoint(error);
    const BodyFit fit =
        !request && request.error() == RequestError::BodyTooLarge ? BodyFit::OverLimit : BodyFit::WithinLimit;
    reply = answer(*hub, *head, fit, error ? std::string() : remote.address().to_string());
  } else if (request.error() == RequestError::Malformed || request.error() == RequestError::HeadTooLarge) {
    reply = bad_request();
  }
  if (!reply) {
    // Nothing readable arrived in time, or the peer left: no reply.
    boost::system::error_code ignored;
    socket->close(ignored);
    co_return;
  }
  co_await write_json(*socket, *reply, allowed_origin(*hub, head));
  if (request) {
    boost::system::error_code ignored;
    socket->close(ignored);
  } else {
    co_await close_after_reply(*socket);  // the peer may still be sending what we did not read
  }
}

asio::awaitable<void> answer_busy(std::shared_ptr<tcp::socket> socket) {
  // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
  const HubReply busy{"503 Service Unavailable", R"({"error":"busy"})", ""};
  co_await write_json(*socket, busy, std::nullopt);
  boost::system::error_code ignored;
  socket->close(ignored);
}

}  // namespace

void handle_hub_connection(tcp::socket socket, std::shared_ptr<TeamHub> hub, ConnectionSlot slot) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto executor = shared->get_executor();
  asio::co_spawn(executor, serve(std::move(shared), std::move(hub), std::move(slot)), asio::detached);
}

void refuse_busy_hub_connection(tcp::socket socket) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto executor = shared->get_executor();
  asio::co_spawn(executor, answer_busy(std::move(shared)), asio::detached);
}

}  // namespace quorvane::team_hub
