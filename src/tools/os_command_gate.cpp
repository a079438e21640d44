/*
 * Decides whether a named program may run with given arguments, runs it and folds the result into
 * one text or one error. execute_os_command prints the request, asks check_os_command and only
 * then calls run_program, so a refused request starts nothing. The limits passed in bound the run,
 * and their values also appear in the notes that mark a shortened result.
 */
#include "tools/os_command_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/endpoints.h"
#include "common/output.h"
#include "common/process.h"
#include "tools/inline_code.h"
#include "tools/program_gate.h"

namespace quorvane::tools {
namespace {

// Matched whole against the lower-cased name without ".exe", so entries must be lower case and
// have no suffix.
constexpr std::array<std::string_view, 13> kAllowedPrograms = {
    "git", "npm", "cmd", "dir", "ls", "node", "ping", "echo", "cargo", "ollama", "python", "python3", "powershell"};

// Double quotes, backslashes and control characters (C0, DEL, C1) as backslash escapes.
void append_escaped(std::string& out, std::string_view text) {
  for (size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F, so the
    // test needs a look at the next byte, and the bounds check guards a lone 0xC2 at the end.
    const bool c1_control = byte == 0xC2 && index + 1 < text.size() &&
                            static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[index + 1]) <= 0x9F;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (c1_control) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++index]));
        } else {
          out += text[index];
        }
    }
  }
}

}  // namespace

OsCommandLimits os_command_limits_from_settings() {
  const OsCommandLimits defaults;
  OsCommandLimits limits;
  limits.time_limit = std::chrono::seconds(
      endpoints::number<int64_t>(endpoints::kOsCommandTimeLimitSeconds, defaults.time_limit.count()));
  // Only negative values fall back here; zero passes through because it means no limit.
  if (limits.time_limit.count() < 0) limits.time_limit = defaults.time_limit;
  limits.max_output_bytes = endpoints::number<size_t>(endpoints::kOsCommandMaxOutputBytes, defaults.max_output_bytes);
  return limits;
}

std::string quoted_argument_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t index = 0; index < args.size(); ++index) {
    if (index > 0) out += ", ";
    out += '"';
    append_escaped(out, args[index]);
    out += '"';
  }
  return out + "]";
}

Result<void> check_os_command(std::string_view cmd, const std::vector<std::string>& args) {
  std::string name = lowered_program_name(cmd);
  // Only ".exe" is removed, so "npm.cmd" stays as it is and is refused.
  remove_repeated_suffix(name, ".exe");
  if (std::find(kAllowedPrograms.begin(), kAllowedPrograms.end(), name) == kAllowedPrograms.end()) {
    return fail(fmt::format("Security Violation: Executable '{}' is not authorized under God Mode policy.", cmd));
  }
  const auto inline_code = inline_code_argument(name, args);
  for (size_t index = 0; index < args.size(); ++index) {
    const std::string& argument = args[index];
    if (has_chaining_character(argument)) {
      return fail("Security Violation: Command chaining characters detected in argument payload.");
    }
    // Every argument gets the chaining test above; just the one at the reported position goes on
    // to a refusal.
    if (index != inline_code) continue;
    if (argument.starts_with('-') || argument.starts_with('/')) {
      return fail(fmt::format("Security Violation: Inline interpreter flag '{}' is forbidden under God Mode policy.",
                              argument));
    }
    return fail(fmt::format(
        "Security Violation: '{}' would run code given on the command line, which is forbidden under God Mode policy.",
        argument));
  }
  return {};
}

Result<std::string> execute_os_command(const std::string& cmd, const std::vector<std::string>& args,
                                       const OsCommandLimits& limits) {
  // Printed before the check, so refused requests show up in the output as well.
  print_line(fmt::format("GOD MODE: Verifying command execution request '{}' with args {}", cmd,
                         quoted_argument_list(args)));
  if (auto allowed = check_os_command(cmd, args); !allowed) return fail(allowed.error());

  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  // With a limit of zero the option keeps its own default instead of being set to a zero duration.
  if (limits.time_limit.count() > 0) options.time_limit = limits.time_limit;
  options.clock = limits.clock;
  options.max_output_bytes = limits.max_output_bytes;
  auto output = run_program(argv, options);
  if (!output) return fail(output.error());
  // A run cut short says so: the notes lead the error text, or follow the output of a run that
  // otherwise succeeded.
  std::string notes;
  if (output->timed_out) {
    notes += fmt::format("[Stopped after the time limit of {} s, with everything it had started.]\n",
                         limits.time_limit.count());
  }
  if (output->truncated) {
    notes += fmt::format("[Output cut after the first {} bytes of each stream.]\n", limits.max_output_bytes);
  }
  // Both conditions are needed: a program that is stopped by the limit yet reports status 0 still
  // counts as failed.
  if (output->status.success() && !output->timed_out) {
    if (notes.empty()) return std::move(output->stdout_text);
    // The notes start on a line of their own: output "abc" becomes "abc", a line feed and the
    // note, while output that already ends in one gets no second.
    return output->stdout_text + (output->stdout_text.ends_with('\n') ? "" : "\n") + notes;
  }
  return fail(fmt::format("Error: {}{}\nStdout: {}", notes, output->stderr_text, output->stdout_text));
}

}  // namespace quorvane::tools
