#pragma once
// The hub's HTTP protocol: one request per connection, one JSON reply, then the connection closes.
//   OPTIONS (any path)        200 {}                       no PIN needed (cross-origin pre-flight)
//   GET  /team/health         200 the hub's status
//   GET  /team/snapshot       200 every shared document and task
//   POST /team/sync           200 merge documents and tasks
//   POST /team/rag            200 best matching documents
// Every other request must carry the team PIN in "X-Team-Pin" (401 otherwise); unknown routes get
// 404, unreadable heads 400 "bad_request", bodies that are not the route's record 400 "invalid_json".
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace quorvane::team_hub {

class TeamHub;

// Serves one accepted connection as a task of its own on the socket's executor.
void handle_hub_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<TeamHub> hub);

}  // namespace quorvane::team_hub
