// Bridge commands of this subsystem.
#include "bridge/registration.h"

namespace quorvane::host {

void register_commands(bridge::CommandRegistry&) {}

}  // namespace quorvane::host
