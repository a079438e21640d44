#pragma once
// The gateway answers only requests addressed to the loopback by name or number: a web page that
// rebinds its own domain to 127.0.0.1 still sends its domain in Host, and is refused.
#include <optional>
#include <string_view>

namespace quorvane::api_server {

// True for "127.0.0.1", "localhost" and "[::1]", each with or without a port.
bool host_names_loopback(std::optional<std::string_view> host);

}  // namespace quorvane::api_server
