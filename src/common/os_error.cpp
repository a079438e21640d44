#include "common/os_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace quorvane {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message pointer (which may or may not be `buffer`).
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace quorvane
