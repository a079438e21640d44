// The dispatcher's own bodies: keep-awake, keep-warm and the LAN address.
#include "bridge/process_flags.h"
#include "bridge/registration.h"
#include "common/output.h"
#include "host/sleep_inhibitor.h"
#include "node/lan_address.h"

namespace quorvane::bridge {

// Each bind needs its name in the command table, or it throws and registration stops. The setter
// and getter of a pair share one process-wide atomic, so a getter answers the last value stored,
// whichever thread stored it.
void register_commands(CommandRegistry& registry) {
  registry.bind("set_keep_awake_cmd", [](const Arguments& arguments, CallContext&) -> Result<Json> {
    const bool enabled = arguments.get<bool>("enabled");
    // Stored before the inhibitor is touched, so a failing hold() leaves the wish in place for
    // get_keep_awake_cmd.
    KEEP_AWAKE_WHILE_ACTIVE.store(enabled);
    print_line(std::string("[POWER] Windows Keep-Awake lock -> ") + (enabled ? "true" : "false"));
    // The wish is recorded either way; when the system will not hold itself awake, that is said.
    if (!enabled) {
      host::keep_awake_inhibitor().release();
    } else if (auto held = host::keep_awake_inhibitor().hold(); !held) {
      print_error_line("[POWER] Keep-awake is on but no sleep inhibitor could be taken: " + held.error());
    }
    // A failed hold() is printed but not answered as an error: the page gets back the value it
    // asked for, so true does not tell it that an inhibitor is held.
    return Json(enabled);
  });
  registry.bind("get_keep_awake_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    return Json(KEEP_AWAKE_WHILE_ACTIVE.load());
  });
  registry.bind("set_keep_warm_on_close_cmd", [](const Arguments& arguments, CallContext&) -> Result<Json> {
    const bool enabled = arguments.get<bool>("enabled");
    KEEP_WARM_ON_CLOSE.store(enabled);
    return Json(enabled);
  });
  registry.bind("get_keep_warm_on_close_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    return Json(KEEP_WARM_ON_CLOSE.load());
  });
  registry.bind("get_local_lan_ip_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    return Json(node::get_local_lan_ip());
  });
}

}  // namespace quorvane::bridge
