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
};

HubReply bad_request() { return {"400 Bad Request", R"({"error":"bad_request"})"}; }
HubReply invalid_json() { return {"400 Bad Request", R"({"error":"invalid_json"})"}; }

HubReply route(TeamHub& hub, std::string_view method, std::string_view path, std::string_view body) {
  if (method == "POST" && path == "/team/rag") {
    const auto request = parse_rag_req(body);
    if (!request) return invalid_json();
    return {"200 OK", dump_json(hub.hub_state().search(request->query))};
  }
  if (method == "POST" && path == "/team/sync") {
    auto request = parse_sync_req(body);
    if (!request) return invalid_json();
    return {"200 OK", dump_json(hub.hub_state().sync(std::move(*request)))};
  }
  if (method == "GET" && path == "/team/snapshot") return {"200 OK", dump_json(hub.hub_state().snapshot())};
  if (method == "GET" && path == "/team/health") return {"200 OK", dump_json(to_json(hub.get_status()))};
  return {"404 Not Found", R"({"error":"not_found"})"};
}

// The answer to a request whose head was read; `request.body` is empty when the body did not arrive
// whole, which the routes that need one answer with "invalid_json".
HubReply answer(TeamHub& hub, const IncomingRequest& request) {
  if (request.method == "OPTIONS") return {"200 OK", "{}"};
  const std::string presented = decode_utf8_lossy(request.header("X-Team-Pin").value_or(""));
  if (!hub.hub_state().pin_accepts(trim(presented))) return {"401 Unauthorized", R"({"error":"invalid_team_pin"})"};
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string body = decode_utf8_lossy(request.body);
  return route(hub, request.method, path, trim(body));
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

asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket, std::shared_ptr<TeamHub> hub) {
  RequestLimits limits;
  limits.max_head_bytes = kMaxRequestBytes;
  limits.max_body_bytes = kMaxRequestBytes;
  limits.max_request_bytes = kMaxRequestBytes;
  limits.deadline = hub->settings().request_deadline;
  std::optional<IncomingRequest> head_only;
  const auto request = co_await read_http_request(*socket, limits, &head_only);

  const IncomingRequest* head = request ? &*request : (head_only ? &*head_only : nullptr);
  std::optional<HubReply> reply;
  if (head != nullptr) {
    reply = answer(*hub, *head);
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

}  // namespace

void handle_hub_connection(tcp::socket socket, std::shared_ptr<TeamHub> hub) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto executor = shared->get_executor();
  asio::co_spawn(executor, serve(std::move(shared), std::move(hub)), asio::detached);
}

}  // namespace quorvane::team_hub
