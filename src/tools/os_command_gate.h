#pragma once
// Allow-listed operating-system programs ("God Mode"): every call re-checks the program name and each
// argument, then runs the program directly (no shell) in its own process group, bounded in time and
// captured output, and answers its standard output.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.h"
#include "common/result.h"

namespace quorvane::tools {

struct OsCommandLimits {
  std::chrono::seconds time_limit{120};  // 0: no limit
  size_t max_output_bytes = 16 * 1024 * 1024;
  TimeSource clock;  // what the time limit reads; empty: the steady clock
};

// The bounds from the settings (invalid values fall back to the defaults above).
OsCommandLimits os_command_limits_from_settings();

// The refusal for a program or argument outside the policy, or nothing when the call may run.
Result<void> check_os_command(std::string_view cmd, const std::vector<std::string>& args);

// The argument list as the verification line shows it: ["a", "b \"q\""].
std::string quoted_argument_list(const std::vector<std::string>& args);

// Prints the verification line, checks, runs; the program's standard output on exit status 0, else
// "Error: {stderr}\nStdout: {stdout}"; the OS error text when it cannot be started. A run stopped by
// the time limit fails with a note that says so in front of {stderr}; output over the cap is cut and a
// note says so (after the output of a successful run, in front of {stderr} otherwise).
Result<std::string> execute_os_command(const std::string& cmd, const std::vector<std::string>& args,
                                       const OsCommandLimits& limits);

}  // namespace quorvane::tools
