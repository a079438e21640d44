#pragma once
// The hub answers only requests addressed to this machine: an IP address written out, "localhost", or
// one of the machine's own names. A web page that rebinds its own domain to a LAN address still sends
// its domain in Host, so it cannot read the team's documents through a member's browser.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::team_hub {

// "localhost" and this machine's host name (lower-cased), with ".local" and without a domain.
std::vector<std::string> own_host_names();

// True for a Host value naming this machine (with or without a port); true without a Host line, which
// no browser sends.
bool host_names_this_machine(std::optional<std::string_view> host, const std::vector<std::string>& own_names);

}  // namespace quorvane::team_hub
