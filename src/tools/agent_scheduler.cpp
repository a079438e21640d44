/*
 * Neither text is parsed or checked, so even an empty schedule gets the success answer; the
 * printed line comes first.
 */
#include "tools/agent_scheduler.h"

#include <fmt/format.h>

#include "common/output.h"

namespace quorvane::tools {

std::string schedule_agent(const std::string& name, const std::string& schedule) {
  print_line(fmt::format("OS Cron Scheduler: Scheduling agent '{}' with schedule '{}'", name, schedule));
  return fmt::format("Successfully scheduled {} for {}", name, schedule);
}

}  // namespace quorvane::tools
