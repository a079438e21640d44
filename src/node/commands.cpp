// Network commands: the peer-to-peer node (start, connected peers, identity). The web router, dVPN
// and grid commands name services the node does not offer yet: each prints its line and answers a
// fixed value, touching nothing.
#include <fmt/format.h>

#include "bridge/registration.h"
#include "common/output.h"
#include "node/identity.h"
#include "node/node_task.h"

namespace quorvane::node {

using bridge::Arguments;
using bridge::CallContext;

// The handlers capture nothing; what they need comes from the arguments, the call context or the
// node functions they call.
void register_commands(bridge::CommandRegistry& registry) {
  registry.bind("start_node_command", [](const Arguments&, CallContext& context) -> Result<Json> {
    // The null answer says only that the call returned, not that the node is connected.
    start_p2p_node(context.events);
    return Json(nullptr);
  });
  registry.bind("fetch_active_peers", [](const Arguments&, CallContext&) -> Result<Json> {
    // Made an array explicitly, so that having no peers answers [] and not null.
    Json peers = Json::array();
    for (const auto& peer : get_connected_peers()) peers.push_back(peer);
    return peers;
  });
  registry.bind("get_node_identity_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    // On the first call of the process this may create the key file, even if the node was never
    // started.
    return to_json(get_node_identity_info());
  });
  registry.bind("start_web_router", [](const Arguments&, CallContext&) -> Result<Json> {
    print_line("WebRouter: Initializing HTTP exit node bridging...");
    return Json("Web Router Started");
  });
  registry.bind("stop_web_router", [](const Arguments&, CallContext&) -> Result<Json> {
    print_line("WebRouter: Stopping HTTP exit node bridging...");
    return Json("Web Router Stopped");
  });
  registry.bind("start_dvpn_routing", [](const Arguments& arguments, CallContext&) -> Result<Json> {
    // The location may be left out; the answer then reads "dVPN Connected: Fastest (Auto)".
    const std::string relay = arguments.optional<std::string>("location").value_or("Fastest (Auto)");
    print_line(fmt::format("dVPN: Initializing encrypted privacy routing to relay '{}'...", relay));
    return Json("dVPN Connected: " + relay);
  });
  registry.bind("stop_dvpn_routing", [](const Arguments&, CallContext&) -> Result<Json> {
    print_line("dVPN: Stopping privacy routing...");
    return Json("dVPN Node Stopped");
  });
  registry.bind("submit_task_to_grid", [](const Arguments& arguments, CallContext&) -> Result<Json> {
    // Unlike the location above, taskCid is given no default here. The answer is true whatever its
    // value.
    print_line(fmt::format("Submitting task {} to grid...", arguments.get<std::string>("taskCid")));
    return Json(true);
  });
}

}  // namespace quorvane::node
