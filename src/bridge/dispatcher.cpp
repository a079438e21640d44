/*
 * Takes a call from its name to its reply: looks up the table entry, picks the bound body, then
 * decodes the arguments and runs the body, either in place or as a blocking task on the runtime.
 * Both paths go through run_command, which turns bad arguments, a missing body and a thrown
 * std::exception into error answers.
 */
#include "bridge/dispatcher.h"

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "bridge/registration.h"
#include "common/runtime.h"

namespace quorvane::bridge {
namespace {

CommandRegistry full_registry() {
  CommandRegistry registry;
  register_all_commands(registry);
  return registry;
}

// Decodes the arguments, then runs the body; a body never runs with bad arguments.
Result<Json> run_command(const CommandSpec& spec, const Body* body, const Json& raw_arguments, CallContext context) {
  auto arguments = decode_arguments(spec.name, spec.arguments, raw_arguments);
  if (!arguments) return fail(arguments.error());
  // Checked after decoding, so a call with bad arguments gets the argument error even when the
  // command has no body.
  if (body == nullptr) return fail(fmt::format("{} is not available in this build", spec.name));
  try {
    return (*body)(*arguments, context);
  } catch (const std::exception& error) {
    return fail(fmt::format("{} failed: {}", spec.name, error.what()));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(EventSink& events) : Dispatcher(events, full_registry()) {}

Dispatcher::Dispatcher(EventSink& events, CommandRegistry registry) : events_(events), registry_(std::move(registry)) {}

bool Dispatcher::dispatch(std::string_view name, const Json& arguments, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  const Body* body = registry_.body(spec->name);
  if (spec->mode == Mode::Sync) {
    reply(run_command(*spec, body, arguments, CallContext{events_, local_model_}));
    return true;
  }
  // The arguments are copied because the caller's reference may end once dispatch() returns.
  // `spec` points into the static table, but `this` and `body` point into the dispatcher, which
  // must outlive the task.
  Runtime::instance().spawn_blocking([this, spec, body, arguments, reply = std::move(reply)] {
    reply(run_command(*spec, body, arguments, CallContext{events_, local_model_}));
  });
  return true;
}

}  // namespace quorvane::bridge
