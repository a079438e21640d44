#pragma once
// The gateway's connection threads: a few single-threaded event loops. A connection is handed to one of
// them when accepted and stays there to its end, together with its upstream connection, so a relayed
// request never hops between threads (each hop costs a wake-up that dwarfs the relay itself).
#include <boost/asio/io_context.hpp>

namespace quorvane::api_server {

// The loop for the next connection (round robin); the loops run for the life of the process.
boost::asio::io_context& next_connection_loop();

}  // namespace quorvane::api_server
