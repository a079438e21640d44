#pragma once
// Maps each command name to its body: synchronous commands answer inside dispatch(), every other body
// runs as its own task. Unknown names are left to the caller, which rejects them with
// "Command {} not found".
#include <functional>
#include <string_view>

#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "common/json.h"
#include "common/result.h"

namespace quorvane::bridge {

using Reply = std::function<void(Result<Json> answer)>;

class Dispatcher {
 public:
  // Registers every subsystem's bodies.
  explicit Dispatcher(EventSink& events);
  // With a caller-built registry (tests).
  Dispatcher(EventSink& events, CommandRegistry registry);

  // True when `name` is a command: `reply` is then called exactly once (inside this call for a
  // synchronous command). False for any other name; `reply` is not called.
  bool dispatch(std::string_view name, const Json& arguments, Reply reply);

 private:
  EventSink& events_;
  CommandRegistry registry_;
  LocalModel local_model_;
};

// The bridge's text for a name the dispatcher does not know.
std::string command_not_found_text(std::string_view name);

}  // namespace quorvane::bridge
