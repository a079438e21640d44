// Bridge commands of this subsystem.
#include "bridge/registration.h"

namespace quorvane::store {

void register_commands(bridge::CommandRegistry&) {}

}  // namespace quorvane::store
