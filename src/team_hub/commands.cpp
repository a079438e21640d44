// Bridge commands of this subsystem.
#include "bridge/registration.h"

namespace quorvane::team_hub {

void register_commands(bridge::CommandRegistry&) {}

}  // namespace quorvane::team_hub
