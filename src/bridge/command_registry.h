#pragma once
// Where subsystems plug in their command bodies: one `register_commands` call per subsystem binds a
// body to each name it owns. A body gets decoded arguments and the call context, and answers a JSON
// value or an error text.
#include <functional>
#include <map>
#include <string_view>

#include "bridge/arguments.h"
#include "bridge/event_sink.h"
#include "common/json.h"
#include "common/result.h"

namespace quorvane::bridge {

// The data-less handle of the local model engine, handed to the commands that declare it.
struct LocalModel {};

struct CallContext {
  EventSink& events;          // the application handle's event side: emit to every page
  const LocalModel& local_model;
};

using Body = std::function<Result<Json>(const Arguments& arguments, CallContext& context)>;

class CommandRegistry {
 public:
  // Binds `body` to a name of the command table; binding an unknown name is a programming error.
  void bind(std::string_view name, Body body);

  // The bound body, or nullptr while the name has none in this build.
  const Body* body(std::string_view name) const;

 private:
  std::map<std::string_view, Body, std::less<>> bodies_;
};

}  // namespace quorvane::bridge
