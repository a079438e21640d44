// Bridge commands of this subsystem.
#include "bridge/registration.h"

namespace quorvane::inference {

void register_commands(bridge::CommandRegistry&) {}

}  // namespace quorvane::inference
