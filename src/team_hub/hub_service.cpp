/*
 * Runs the team hub: its settings, its server loop and the status it reports. start_hub() adopts
 * the team's name and PIN, then starts the loop, whose callback hands each accepted socket to the
 * protocol code. Starting, stopping and asking all end in get_status(), which puts together the
 * loop's state, the port and the shared counts.
 */
#include "team_hub/hub_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/endpoints.h"
#include "common/output.h"
#include "common/text.h"
#include "node/lan_address.h"
#include "team_hub/hub_host.h"
#include "team_hub/hub_protocol.h"

namespace quorvane::team_hub {
namespace {

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma the end of the text closes the item, and start then passes the size
    // and ends the loop. "a, ,b" gives "a" and "b".
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = trim(std::string_view(text).substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

}  // namespace

// These keys are read by the bridge commands' callers and by clients of GET /team/health, so
// renaming one changes both answers.
Json to_json(const TeamHubStatus& status) {
  Json object = Json::object();
  object["running"] = status.running;
  object["port"] = status.port;
  object["lan_url"] = status.lan_url;
  object["team_name"] = status.team_name;
  object["docs_count"] = status.docs_count;
  object["tasks_count"] = status.tasks_count;
  return object;
}

HubSettings HubSettings::configured() {
  HubSettings settings;
  settings.default_pin = endpoints::value(endpoints::kTeamHubDefaultPin);
  settings.allowed_origins = split_list(endpoints::value(endpoints::kTeamHubAllowedOrigins));
  return settings;
}

// The later members read settings_, not the parameter, which has been moved from. Members are
// initialised in declaration order, so settings_ must stay declared before them.
TeamHub::TeamHub(HubSettings settings)
    : settings_(std::move(settings)),
      state_(settings_.default_pin, settings_.shared_limits),
      pin_backoff_(settings_.pin_free_attempts, settings_.pin_max_wait, settings_.clock),
      host_names_(own_host_names()) {}

// The hub has to be owned by a shared_ptr: start_hub() calls weak_from_this(), and without an
// owner its callback could never lock the hub.
std::shared_ptr<TeamHub> TeamHub::create(HubSettings settings) {
  return std::shared_ptr<TeamHub>(new TeamHub(std::move(settings)));
}

Result<TeamHubStatus> TeamHub::start_hub(std::optional<uint16_t> port, std::string_view team_name,
                                         std::string_view team_pin) {
  const uint16_t wanted = port.value_or(kDefaultHubPort);
  // Taken over even when the bind below fails.
  state_.adopt_identity(team_name, team_pin);

  // Connections hold the hub only while they run, so a hub can go away with requests in flight.
  std::weak_ptr<TeamHub> weak = weak_from_this();
  ConnectionLimits limits;
  limits.max_per_peer = settings_.max_connections_per_peer;
  limits.busy = [](boost::asio::ip::tcp::socket socket) { refuse_busy_hub_connection(std::move(socket)); };
  auto started = loop_.start(
      "0.0.0.0", wanted,
      [weak](boost::asio::ip::tcp::socket socket, ConnectionSlot slot) {
        // If the hub is already gone, the socket is destroyed here, which closes the connection
        // without a reply.
        if (auto hub = weak.lock()) handle_hub_connection(std::move(socket), std::move(hub), std::move(slot));
      },
      ServerLoop::Placement::ConnectionLoops, {}, std::move(limits));
  if (!started) return fail(fmt::format("Failed to bind Raro Zerov Hub on 0.0.0.0:{}: {}", wanted, started.error()));
  // Any other successful outcome keeps the recorded port and prints nothing, though the new name
  // and PIN are already in force.
  if (*started == ServerLoop::StartOutcome::Started) {
    port_.store(loop_.port());
    print_line(fmt::format("[TEAM-HUB] Office Brain Hub listening on http://{}:{}", node::get_local_lan_ip(), loop_.port()));
  }
  return get_status();
}

// port_ is not reset, so the status of a stopped hub still shows the last port and a URL built
// from it.
TeamHubStatus TeamHub::stop_hub() {
  loop_.stop();
  return get_status();
}

TeamHubStatus TeamHub::get_status() const {
  TeamHubStatus status;
  status.port = port_.load();
  status.running = loop_.running();
  status.lan_url = fmt::format("http://{}:{}", node::get_local_lan_ip(), status.port);
  const TeamSummary summary = state_.summary();
  status.team_name = summary.team_name;
  status.docs_count = summary.docs_count;
  status.tasks_count = summary.tasks_count;
  return status;
}

// The settings are read once, on the first call; initialising a local static is thread-safe, so
// callers racing here get the same hub.
TeamHub& process_hub() {
  // Never destroyed: connection tasks may still run while the process exits.
  static const std::shared_ptr<TeamHub>* hub = new std::shared_ptr<TeamHub>(TeamHub::create(HubSettings::configured()));
  return **hub;
}

}  // namespace quorvane::team_hub
