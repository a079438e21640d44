#include "tools/os_command_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "common/endpoints.h"
#include "common/output.h"
#include "common/process.h"
#include "common/unicode_case.h"
#include "tools/program_gate.h"

namespace quorvane::tools {
namespace {

constexpr std::array<std::string_view, 13> kAllowedPrograms = {
    "git", "npm", "cmd", "dir", "ls", "node", "ping", "echo", "cargo", "ollama", "python", "python3", "powershell"};

// Flags that make an interpreter run code given on the command line.
constexpr std::array<std::string_view, 6> kInlineCodeFlags = {"-c", "/c", "-e", "-enc", "--eval", "-encodedcommand"};

// `lowered` is the flag itself or the flag with its value attached ("-cCODE", "--eval=CODE"). "/c" is
// matched whole only: on this platform "/c..." is an ordinary absolute path.
bool is_inline_code_flag(std::string_view lowered) {
  return std::any_of(kInlineCodeFlags.begin(), kInlineCodeFlags.end(), [lowered](std::string_view flag) {
    if (lowered == flag) return true;
    if (flag.starts_with("--")) return lowered.starts_with(std::string(flag) + "=");
    return flag.starts_with('-') && lowered.starts_with(flag);
  });
}

template <typename Number>
Number setting_number(const endpoints::Setting& setting, Number fallback) {
  const std::string text = endpoints::value(setting);
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return parsed;
}

// Double quotes, backslashes and control characters (C0, DEL, C1) as backslash escapes.
void append_escaped(std::string& out, std::string_view text) {
  for (size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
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
      setting_number<int64_t>(endpoints::kOsCommandTimeLimitSeconds, defaults.time_limit.count()));
  if (limits.time_limit.count() < 0) limits.time_limit = defaults.time_limit;
  limits.max_output_bytes = setting_number<size_t>(endpoints::kOsCommandMaxOutputBytes, defaults.max_output_bytes);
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
  remove_repeated_suffix(name, ".exe");
  if (std::find(kAllowedPrograms.begin(), kAllowedPrograms.end(), name) == kAllowedPrograms.end()) {
    return fail(fmt::format("Security Violation: Executable '{}' is not authorized under God Mode policy.", cmd));
  }
  for (const std::string& argument : args) {
    if (has_chaining_character(argument)) {
      return fail("Security Violation: Command chaining characters detected in argument payload.");
    }
    if (is_inline_code_flag(to_lower_unicode(argument))) {
      return fail(fmt::format("Security Violation: Inline interpreter flag '{}' is forbidden under God Mode policy.",
                              argument));
    }
  }
  return {};
}

Result<std::string> execute_os_command(const std::string& cmd, const std::vector<std::string>& args,
                                       const OsCommandLimits& limits) {
  print_line(fmt::format("GOD MODE: Verifying command execution request '{}' with args {}", cmd,
                         quoted_argument_list(args)));
  if (auto allowed = check_os_command(cmd, args); !allowed) return fail(allowed.error());

  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  if (limits.time_limit.count() > 0) options.time_limit = limits.time_limit;
  options.clock = limits.clock;
  options.max_output_bytes = limits.max_output_bytes;
  auto output = run_program(argv, options);
  if (!output) return fail(output.error());
  if (output->status.success()) return std::move(output->stdout_text);
  return fail(fmt::format("Error: {}\nStdout: {}", output->stderr_text, output->stdout_text));
}

}  // namespace quorvane::tools
