#pragma once
// The hub's HTTP protocol: one request per connection, one JSON reply, then the connection closes.
//   OPTIONS (any path)        200 {}                       no PIN needed (cross-origin pre-flight)
//   GET  /team/health         200 the hub's status
//   GET  /team/snapshot       200 every shared document and task
//   POST /team/sync           200 merge documents and tasks
//   POST /team/rag            200 best matching documents
// Every other request must carry the team PIN in "X-Team-Pin" (401 otherwise); unknown routes get
// 404, unreadable heads 400 "bad_request", bodies that are not the route's record 400 "invalid_json",
// and bodies of those routes that do not fit the 64 KiB request limit 413 "payload_too_large".
// A request addressed to another machine's name (Host) gets 403 "forbidden_host"; a peer that sent too
// many wrong PINs gets 429 "too_many_attempts" with Retry-After until its wait is over; a connection
// over the caps gets 503 "busy".
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "common/http_server.h"

namespace quorvane::team_hub {

class TeamHub;

// Serves one accepted connection as a task of its own on the socket's executor; `slot` is its place
// under the connection caps, held until the connection ends.
void handle_hub_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<TeamHub> hub, ConnectionSlot slot = {});

// Answers a connection over the caps with 503 and closes it.
void refuse_busy_hub_connection(boost::asio::ip::tcp::socket socket);

}  // namespace quorvane::team_hub
