#pragma once
// One registration call per subsystem; each is defined in that subsystem's commands.cpp.
#include "bridge/command_registry.h"

namespace quorvane::bridge {
void register_commands(CommandRegistry& registry);  // the dispatcher's own bodies
// Every subsystem's bodies, in one place, for the dispatcher.
void register_all_commands(CommandRegistry& registry);
}  // namespace quorvane::bridge

namespace quorvane::host { void register_commands(bridge::CommandRegistry& registry); }
namespace quorvane::store { void register_commands(bridge::CommandRegistry& registry); }
namespace quorvane::inference { void register_commands(bridge::CommandRegistry& registry); }
namespace quorvane::api_server { void register_commands(bridge::CommandRegistry& registry); }
namespace quorvane::tools { void register_commands(bridge::CommandRegistry& registry); }
namespace quorvane::node { void register_commands(bridge::CommandRegistry& registry); }
namespace quorvane::team_hub { void register_commands(bridge::CommandRegistry& registry); }
