/*
 * Looks the environment up afresh on each call, so the result follows the variable's current
 * value.
 */
#include "common/endpoints.h"

#include <cstdlib>

namespace quorvane::endpoints {

std::string value(const Setting& setting) {
  const char* overridden = std::getenv(setting.environment_variable);
  if (overridden != nullptr && *overridden != '\0') return overridden;
  return setting.default_value;
}

}  // namespace quorvane::endpoints
