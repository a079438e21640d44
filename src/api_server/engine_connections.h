#pragma once
// Kept-alive connections to the local engines (llama-server, Ollama), so that a relayed request costs
// no new loopback connection. Idle connections belong to the thread that last used them (a connection
// loop of the gateway), so taking and returning one needs neither a lock nor a thread hand-off. A stream's
// connection is never kept; the spare opened after it serves the next request instead.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/clock.h"

namespace quorvane::api_server {

// Sends `request` (a whole HTTP request) to 127.0.0.1:`port`: on an idle kept-alive connection when one
// is still open, else on the spare connection when there is one, else on a new one, connected within
// `connect_timeout`. An idle or spare connection that the engine has closed in the meantime (restarted,
// timed out) is replaced by a new one, once, as long as no byte of the request had left; a request of
// which any byte was sent is never sent again.
// nullopt: the engine could not be reached, or the request could not be sent.
boost::asio::awaitable<std::optional<boost::asio::ip::tcp::socket>> send_to_engine(
    uint16_t port, std::string_view request, std::chrono::milliseconds connect_timeout,
    std::chrono::steady_clock::time_point deadline);

// Hands back a connection whose reply was read to its end and which the engine keeps open.
void keep_engine_connection(uint16_t port, boost::asio::ip::tcp::socket socket);

// Opens a spare connection to 127.0.0.1:`port` unless one is there: a fresh connection that carries no
// request until send_to_engine takes it, so that the next stream (whose connection cannot be kept:
// llama-server ends it after the reply) pays no connect on its way to the first byte. Unused, it is
// closed after two seconds. Never waits.
void open_spare_engine_connection(uint16_t port);

// Where the ages of idle and spare connections are read (tests move time themselves); empty: the
// steady clock.
void set_engine_connection_clock(TimeSource clock);

}  // namespace quorvane::api_server
