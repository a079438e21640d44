#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quorvane {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // best effort: a closed stdout never stops the program
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

void emit(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(output_mutex());
  write_all(fd, buffer);
}

}  // namespace

void print_line(std::string_view line) { emit(STDOUT_FILENO, line); }
void print_error_line(std::string_view line) { emit(STDERR_FILENO, line); }

bool debug_enabled() {
  static const bool enabled = std::getenv("QUORVANE_DEBUG") != nullptr;
  return enabled;
}

void debug_line(std::string_view line) {
  if (debug_enabled()) emit(STDERR_FILENO, line);
}

}  // namespace quorvane
