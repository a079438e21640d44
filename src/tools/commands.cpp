// Bridge commands of this subsystem.
#include "bridge/registration.h"

namespace quorvane::tools {

void register_commands(bridge::CommandRegistry&) {}

}  // namespace quorvane::tools
