#pragma once
// The team hub service: the shared state, the accept loop on all IPv4 interfaces, and the start,
// stop and status the bridge commands answer. Starting on the port already served only takes over
// the team name and PIN; any other start closes the earlier listener before binding the new one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/http_server.h"
#include "common/json.h"
#include "common/result.h"
#include "team_hub/pin_backoff.h"
#include "team_hub/team_state.h"

namespace quorvane::team_hub {

inline constexpr uint16_t kDefaultHubPort = 8095;

struct TeamHubStatus {
  bool running = false;
  uint16_t port = kDefaultHubPort;
  std::string lan_url;
  std::string team_name;
  uint64_t docs_count = 0;
  uint64_t tasks_count = 0;
};

// Fields in declaration order.
Json to_json(const TeamHubStatus& status);

struct HubSettings {
  std::string default_pin;
  std::vector<std::string> allowed_origins;  // page origins answered with cross-origin headers
  std::chrono::milliseconds request_deadline{4000};
  // Wrong PINs a peer address may send before it has to wait, and the longest wait (see PinBackoff).
  unsigned pin_free_attempts = 5;
  std::chrono::seconds pin_max_wait{600};
  TimeSource clock;  // what the PIN back-off reads (common/clock.h)
  // Connections served at once from one peer address (the cap for all of them follows the descriptor
  // limit: common/http_server.h), and the time a connection gets for its first byte while half of
  // them are taken.
  size_t max_connections_per_peer = 64;
  std::chrono::milliseconds idle_when_crowded{1000};
  // What the shared state holds at most (see SharedLimits).
  SharedLimits shared_limits;

  // The configured settings (common/endpoints).
  static HubSettings configured();
};

class TeamHub : public std::enable_shared_from_this<TeamHub> {
 public:
  static std::shared_ptr<TeamHub> create(HubSettings settings);

  // Port 8095 when none is given; port 0 binds an ephemeral port, which the status then reports.
  Result<TeamHubStatus> start_hub(std::optional<uint16_t> port, std::string_view team_name, std::string_view team_pin);
  TeamHubStatus stop_hub();
  TeamHubStatus get_status() const;

  TeamHubState& hub_state() { return state_; }
  const HubSettings& settings() const { return settings_; }
  PinBackoff& pin_backoff() { return pin_backoff_; }
  // The names by which a request may address this machine (Host).
  const std::vector<std::string>& host_names() const { return host_names_; }

 private:
  explicit TeamHub(HubSettings settings);

  HubSettings settings_;
  TeamHubState state_;
  PinBackoff pin_backoff_;
  std::vector<std::string> host_names_;
  ServerLoop loop_;
  std::atomic<uint16_t> port_{kDefaultHubPort};  // the port of the last successful bind
};

// The process's hub, made with the configured settings on first use; the bridge commands serve it.
TeamHub& process_hub();

}  // namespace quorvane::team_hub
