#pragma once
#include <string_view>

#include "common/json.h"

namespace quorvane::bridge {

// Where events to the page go: the shell evaluates them in every app view, the headless bridge prints
// one line per event. Emitting never throws; failures are the sink's concern.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace quorvane::bridge
