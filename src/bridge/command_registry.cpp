/*
 * Keeps the bodies bound to command names: binding needs a name the command table knows, and a
 * later bind of the same name replaces the earlier body.
 */
#include "bridge/command_registry.h"

#include <stdexcept>
#include <string>

#include "bridge/command_table.h"

namespace quorvane::bridge {

void CommandRegistry::bind(std::string_view name, Body body) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) throw std::logic_error("binding a body to an unknown command: " + std::string(name));
  // The map key is only a view, so it is taken from the table entry, whose text is a string
  // literal, and not from the caller's `name`, which may end sooner.
  bodies_.insert_or_assign(spec->name, std::move(body));
}

const Body* CommandRegistry::body(std::string_view name) const {
  const auto found = bodies_.find(name);
  return found == bodies_.end() ? nullptr : &found->second;
}

}  // namespace quorvane::bridge
