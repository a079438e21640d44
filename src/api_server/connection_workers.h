#pragma once
// The gateway's connection threads: a few single-threaded event loops. A connection is handed to one of
// them when accepted and stays there to its end, together with its upstream connection, so a relayed
// request never hops between threads (each hop costs a wake-up that can dwarf the relay itself). The
// accepting loop keeps what it accepts unless another loop is less busy.
#include <boost/asio/io_context.hpp>
#include <memory>

namespace quorvane::api_server {

// The loop that accepts connections (one of the connection loops).
boost::asio::io_context& accepting_loop();

struct ConnectionLoop {
  boost::asio::io_context& io;
  std::shared_ptr<void> lease;  // counts the connection on its loop until released
};

// The least busy loop, the accepting one first among equals.
ConnectionLoop choose_connection_loop();

}  // namespace quorvane::api_server
