#pragma once
// One connection of the OpenAI-style server: one request read, routed and answered, then closed.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvane::api_server {

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket);

}  // namespace quorvane::api_server
