#pragma once
// Every outside address (and every built-in secret) is a setting: a default and an environment
// variable that overrides it, so tests point everything at loopback stand-ins.
#include <string>

namespace quorvane::endpoints {

struct Setting {
  const char* environment_variable;
  const char* default_value;
};

// The environment's value when set and non-empty, else the default.
std::string value(const Setting& setting);

// Address used to learn the LAN address: a UDP socket is connected to it (no datagram is sent).
inline constexpr Setting kLanProbeAddress{"QUORVANE_LAN_PROBE_ADDR", "8.8.8.8:80"};

// The team hub's access PIN until a start command sets the team's own.
inline constexpr Setting kTeamHubDefaultPin{"QUORVANE_TEAM_HUB_PIN", "WOLK-PRAM"};

// Page origins the team hub answers cross-origin requests for (comma-separated): the app's own
// scheme and the page's development server.
inline constexpr Setting kTeamHubAllowedOrigins{"QUORVANE_TEAM_HUB_ORIGINS", "quorvane://app,http://localhost:1420"};

}  // namespace quorvane::endpoints
