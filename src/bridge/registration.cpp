/*
 * Runs every subsystem's registration on one registry; if two of them bound the same name, the
 * later call's body would replace the earlier one.
 */
#include "bridge/registration.h"

namespace quorvane::bridge {

void register_all_commands(CommandRegistry& registry) {
  bridge::register_commands(registry);
  host::register_commands(registry);
  store::register_commands(registry);
  inference::register_commands(registry);
  api_server::register_commands(registry);
  tools::register_commands(registry);
  node::register_commands(registry);
  team_hub::register_commands(registry);
}

}  // namespace quorvane::bridge
