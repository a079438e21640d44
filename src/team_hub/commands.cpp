// Bridge commands of the team hub: start, stop and status of the process's hub.
#include "bridge/registration.h"
#include "team_hub/hub_service.h"

namespace quorvane::team_hub {

using bridge::Arguments;
using bridge::CallContext;

// Binds three bridge commands to the single hub that process_hub() returns, so they all act on the
// same state. Each answers with the hub's status as JSON; only starting passes on an error of the
// hub. The port is optional, and start_hub() picks the default when it is absent.
void register_commands(bridge::CommandRegistry& registry) {
  registry.bind("start_team_hub_cmd", [](const Arguments& arguments, CallContext&) -> Result<Json> {
    auto status = process_hub().start_hub(arguments.optional<uint16_t>("port"), arguments.get<std::string>("teamName"),
                                          arguments.get<std::string>("teamPin"));
    if (!status) return fail(status.error());
    return to_json(*status);
  });
  registry.bind("stop_team_hub_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    return to_json(process_hub().stop_hub());
  });
  registry.bind("get_team_hub_status_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    return to_json(process_hub().get_status());
  });
}

}  // namespace quorvane::team_hub
