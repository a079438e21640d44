#pragma once
// The 74 commands the page can call, in registration order, with their mode and typed arguments.
#include <span>
#include <string_view>
#include <vector>

#include "bridge/arguments.h"

namespace quorvane::bridge {

enum class Mode {
  Async,  // runs as its own task; the dispatcher returns at once
  Sync,   // answered inside the dispatcher's call (short work only)
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> arguments;
  bool takes_local_model = false;
};

std::span<const CommandSpec> command_table();

// The table entry of `name`, matched exactly (byte for byte); nullptr for unknown names.
const CommandSpec* find_command(std::string_view name);

}  // namespace quorvane::bridge
