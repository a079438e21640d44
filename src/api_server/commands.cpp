// Bridge commands of this subsystem.
#include "bridge/registration.h"

namespace quorvane::api_server {

void register_commands(bridge::CommandRegistry&) {}

}  // namespace quorvane::api_server
