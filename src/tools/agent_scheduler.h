#pragma once
// The agent-scheduling placeholder: acknowledges a request; nothing is stored or run later.
#include <string>

namespace quorvane::tools {

// Prints the scheduler line and answers "Successfully scheduled {name} for {schedule}".
std::string schedule_agent(const std::string& name, const std::string& schedule);

}  // namespace quorvane::tools
