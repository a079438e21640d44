// Bridge commands of this subsystem.
#include "api_server/server_lifecycle.h"
#include "bridge/registration.h"

namespace quorvane::api_server {

// Binds three commands to the server's lifecycle functions. Only start reads an argument and can
// fail, in which case its error is passed on as the command's error; stop and status turn what
// they get straight into JSON.
void register_commands(bridge::CommandRegistry& registry) {
  registry.bind("start_openai_api_server_cmd", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    auto status = start_server(a.optional<uint16_t>("port"));
    if (!status) return fail(status.error());
    return to_json(*status);
  });
  registry.bind("stop_openai_api_server_cmd",
                [](const bridge::Arguments&, bridge::CallContext&) -> Result<Json> { return to_json(stop_server()); });
  registry.bind("get_openai_api_server_status_cmd",
                [](const bridge::Arguments&, bridge::CallContext&) -> Result<Json> { return to_json(get_status()); });
}

}  // namespace quorvane::api_server
