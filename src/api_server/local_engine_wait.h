#pragma once
// The local engine on demand, awaited from a connection's coroutine without ever blocking its loop:
// the look (file checks, perhaps a program run) runs on the blocking pool, and a loading start is
// watched with a timer.
#include <boost/asio/awaitable.hpp>

#include "inference/engine_on_demand.h"

namespace quorvane::api_server {

// Ready, None (nothing to start: the caller goes on to the next engine) or Failed with the cause;
// bounded by the start's load limit.
boost::asio::awaitable<inference::EngineDemand> await_local_engine_async();

}  // namespace quorvane::api_server
