/*
 * Runs one request against a tool server as a short-lived child process that speaks JSON lines
 * over its pipes. list_mcp_tools and call_mcp_tool both check the command first, build a request
 * with id 2 and hand it to run_exchange, which starts, feeds, polls and ends the process. Output
 * chunks go to a ReplyReader, which cuts them into lines and stops at the first matching reply.
 * The resulting ExchangeOutcome says how the exchange ended, and each caller turns that into its
 * own value or error text.
 */
#include "tools/mcp_client.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "common/endpoints.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/text.h"
#include "tools/program_gate.h"

namespace quorvane::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Entries are compared whole with a lower-cased name whose suffixes are gone, so a new one must be
// lower case and carry no extension. A versioned name such as "python3.11" does not match.
constexpr std::array<std::string_view, 10> kAllowedRuntimes = {"uv",   "npx",  "uvx",   "bun",     "node",
                                                               "deno", "cargo", "python", "python3", "quorvane-mcp"};
constexpr size_t kReadBufferBytes = 8192;
// Must differ from the id 1 of the initialize request, because the reader tells the two replies
// apart by this number alone.
constexpr int64_t kToolRequestId = 2;

// The three request lines: compact, keys in byte order (JsonMap), each ending in a line feed.
std::string request_lines(const JsonMap& tool_request) {
  // Where an empty object is needed, JsonMap::object() is spelled out, since empty braces would
  // become null.
  const JsonMap initialize = {
      {"id", 1},
      {"jsonrpc", "2.0"},
      {"method", "initialize"},
      {"params",
       {{"capabilities", JsonMap::object()},
        {"clientInfo", {{"name", "quorvane-desktop"}, {"version", "1.0.0"}}},
        {"protocolVersion", "2024-11-05"}}}};
  const JsonMap initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  // All three lines form one text, so the tool request goes out without waiting for the initialize
  // reply.
  return dump_json(initialize) + "\n" + dump_json(initialized) + "\n" + dump_json(tool_request) + "\n";
}

// How an exchange ended: the reply came, the output ended first, the time limit passed first, or a
// line was nested too deep to parse. Start and write failures are not among these; run_exchange
// returns them as errors.
enum class ExchangeEnd { Replied, Closed, TimedOut, TooDeep };

struct ExchangeOutcome {
  // Closed is the starting value, so a reader that meets the end of the output without a match
  // reports Closed without setting anything.
  ExchangeEnd end = ExchangeEnd::Closed;
  JsonMap reply;          // the line with id 2, when Replied
  std::string reply_line;
};

// The reply to our tool request, or nothing for any other line (log lines, notifications, the
// initialize reply, unreadable or invalid lines).
std::optional<JsonMap> tool_reply(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!is_valid_utf8(line)) return std::nullopt;
  auto parsed_line = parse_json_map(line);
  if (!parsed_line || !parsed_line->is_object()) return std::nullopt;
  JsonMap& parsed = *parsed_line;
  const auto id = parsed.find("id");
  if (id == parsed.end() || !id->is_number_integer()) return std::nullopt;
  // The id is read in the type it was parsed as, so a huge unsigned value is not squeezed into a
  // signed one. Ids such as "2" (text) or 2.0 (a float) have already been turned away by the
  // integer test.
  const bool is_two = id->is_number_unsigned() ? id->get<uint64_t>() == kToolRequestId
                                                : id->get<int64_t>() == kToolRequestId;
  if (!is_two) return std::nullopt;
  return parsed;
}

// Splits the server's output into lines and keeps the first reply to our tool request.
class ReplyReader {
 public:
  explicit ReplyReader(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Feeds output bytes; true once the reply is found.
  bool feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t newline = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, newline);
      if (!skipping_) {
        // The size is tested before appending, so line_ never outgrows the limit. With a limit of
        // 8, "abcdef" is kept; a following "ghij" would make 10, so the line is dropped and its
        // remaining bytes are ignored up to the line feed.
        if (line_.size() + piece.size() > max_line_bytes_) {
          skipping_ = true;
          line_.clear();
          line_.shrink_to_fit();
        } else {
          line_.append(piece);
        }
      }
      // Without a line feed the piece was the whole rest of the chunk; it stays in line_ until a
      // later call completes it.
      if (newline == std::string_view::npos) return false;
      bytes.remove_prefix(newline + 1);
      // Bytes behind the reply in the same chunk are left unread, which is why the first match
      // wins.
      if (end_line()) return true;
    }
    return false;
  }

  // End of output: a last line without a line feed still counts.
  bool finish() { return !line_.empty() && end_line(); }

  // Moves the outcome out, so it is meant to be called once, after feed returned true or after
  // finish.
  ExchangeOutcome take_outcome() { return std::move(outcome_); }

 private:
  bool end_line() {
    // Both members are reset before any return, so the next line starts empty and unskipped
    // whatever becomes of this one.
    const bool skipped = std::exchange(skipping_, false);
    std::string line = std::exchange(line_, {});
    if (skipped) return false;
    // Nesting this deep is no protocol message: the exchange ends with that reason.
    if (!json_depth_within(line)) {
      outcome_.end = ExchangeEnd::TooDeep;
      return true;
    }
    auto reply = tool_reply(line);
    if (!reply) return false;
    outcome_.end = ExchangeEnd::Replied;
    outcome_.reply = std::move(*reply);
    outcome_.reply_line = std::move(line);
    return true;
  }

  size_t max_line_bytes_;
  std::string line_;
  // While this is set, line_ stays empty; only end_line clears it.
  bool skipping_ = false;
  ExchangeOutcome outcome_;
};

// Reads what is available on `fd` into `buffer`; 0 at end of file (or a broken pipe), -1 when
// nothing was ready.
ssize_t read_some(int fd, std::array<char, kReadBufferBytes>& buffer) {
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return -1;
    return 0;
  }
}

// Starts the server, writes the request lines, closes its input and reads its output until the reply
// with id 2, the end of the output or the time limit; then kills its process group and reaps it.
// Standard error is drained and dropped. Fails on the start and on a failed write.
Result<ExchangeOutcome> run_exchange(const std::string& command, const std::vector<std::string>& args,
                                     const std::string& request, const McpExchangeLimits& limits) {
  ProcessOptions options;
  options.argv.push_back(command);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return fail(fmt::format("Failed to spawn MCP server '{}': {}", command, spawned.error()));
  ChildProcess& child = *spawned;
  if (child.stdin_fd() < 0) return fail("Failed to open MCP stdin");
  if (child.stdout_fd() < 0) return fail("Failed to open MCP stdout");

  const auto now_for_limit = [&limits] { return now_from(limits.clock); };
  // Set once, before the loop, so a server that keeps printing other lines cannot push the limit
  // back.
  const auto deadline = now_for_limit() + limits.reply_limit;
  std::string_view pending = request;
  int out_fd = child.stdout_fd();
  int err_fd = child.stderr_fd();
  ReplyReader reader(limits.max_line_bytes);
  std::array<char, kReadBufferBytes> buffer{};
  std::optional<ExchangeOutcome> outcome;

  while (!outcome) {
    const auto now = now_for_limit();
    if (now >= deadline) {
      outcome = ExchangeOutcome{.end = ExchangeEnd::TimedOut};
      break;
    }
    // Closing shows the server the end of its input. It also takes the pipe out of the poll set,
    // where an always writable descriptor with nothing left to send would wake the loop without
    // pause.
    if (child.stdin_fd() >= 0 && pending.empty()) child.close_stdin();

    std::vector<pollfd> waiters;
    waiters.push_back({out_fd, POLLIN, 0});
    // Once standard error has ended, err_fd is -1 and is left out, since poll would otherwise
    // report the hang-up at once on each round.
    if (err_fd >= 0) waiters.push_back({err_fd, POLLIN, 0});
    if (child.stdin_fd() >= 0) waiters.push_back({child.stdin_fd(), POLLOUT, 0});
    // A short tick notices a server that exited while something it started still holds the output
    // open: reaping it kills the rest of its group, which ends the output.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // With 15000 ms left the wait is 100 ms, with 40 ms left it is 40, and with less than one it
    // is 0, so the deadline test at the top runs again in time.
    const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 100));
    if (::poll(waiters.data(), waiters.size(), wait_ms) < 0 && errno != EINTR) {
      return fail(last_os_error_text());
    }
    for (const pollfd& waiter : waiters) {
      if (waiter.revents == 0) continue;
      if (waiter.fd == child.stdin_fd()) {
        const ssize_t written = ::write(waiter.fd, pending.data(), pending.size());
        if (written >= 0) {
          // A pipe may take only part of the request; the view shrinks by what was accepted and
          // the next round sends the rest.
          pending.remove_prefix(static_cast<size_t>(written));
        } else if (errno != EAGAIN && errno != EINTR) {
          // Saved first, because the calls that kill and reap the child may overwrite errno.
          const int error = errno;
          child.kill_and_wait();
          return fail(os_error_text(error));
        }
      } else if (waiter.fd == err_fd) {
        if (read_some(err_fd, buffer) == 0) err_fd = -1;
      } else if (waiter.fd == out_fd) {
        const ssize_t n = read_some(out_fd, buffer);
        if (n > 0 && reader.feed(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
          outcome = reader.take_outcome();
        } else if (n == 0) {
          // The return value is not needed: the outcome is Replied or TooDeep if the last line
          // decided it, and Closed otherwise.
          reader.finish();
          outcome = reader.take_outcome();
        }
      }
      if (outcome) break;
    }
    if (!outcome) child.try_wait();
  }
  // Reached after a reply, an early end, a timeout and too deep nesting alike, so a server that
  // keeps running after its answer is ended here too.
  child.kill_and_wait();
  return std::move(*outcome);
}

std::vector<McpToolSpec> tools_of(const JsonMap& reply) {
  std::vector<McpToolSpec> tools;
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return tools;
  const auto listed = result->find("tools");
  if (listed == result->end() || !listed->is_array()) return tools;
  for (const JsonMap& element : *listed) {
    // An element that is no object still yields an entry with these defaults: [{"name":"a"}, 5]
    // gives "a" and "unnamed", both with an empty description.
    McpToolSpec tool{"unnamed", ""};
    if (element.is_object()) {
      if (const auto name = element.find("name"); name != element.end() && name->is_string()) {
        tool.name = name->get<std::string>();
      }
      if (const auto text = element.find("description"); text != element.end() && text->is_string()) {
        tool.description = text->get<std::string>();
      }
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

std::string too_deep_text(std::string_view command) {
  return fmt::format("MCP server '{}' sent JSON nested deeper than {} levels.", command, kMaxJsonDepth);
}

Result<std::string> call_result_of(const ExchangeOutcome& outcome) {
  const JsonMap& reply = outcome.reply;
  // The presence of the key decides, whatever its value, and it wins over a "result" in the same
  // reply.
  if (const auto error = reply.find("error"); error != reply.end()) {
    return fail("MCP error: " + dump_json(*error));
  }
  const auto result = reply.find("result");
  // A reply with neither key is treated as a null result, so the caller receives the text "null".
  const JsonMap value = result == reply.end() ? JsonMap() : *result;
  try {
    return value.dump(2, ' ', false, JsonMap::error_handler_t::replace);
  } catch (const std::exception&) {
    return outcome.reply_line;
  }
}

}  // namespace

Json to_json(const McpToolSpec& tool) { return Json{{"name", tool.name}, {"description", tool.description}}; }

McpExchangeLimits mcp_limits_from_settings() {
  McpExchangeLimits limits;
  // The built-in limit is passed as the fallback value; the test below also keeps it when the
  // setting is zero or negative.
  const auto seconds = endpoints::number<int64_t>(endpoints::kMcpReplyLimitSeconds, limits.reply_limit.count());
  if (seconds > 0) limits.reply_limit = std::chrono::seconds(seconds);
  return limits;
}

Result<void> validate_mcp_command(std::string_view command, const std::vector<std::string>& args) {
  std::string name = lowered_program_name(command);
  // Each suffix gets one pass, in this order. "npx.cmd" becomes "npx", but "node.exe.cmd" becomes
  // "node.exe", because the ".exe" pass is already over, and is refused.
  remove_repeated_suffix(name, ".exe");
  remove_repeated_suffix(name, ".cmd");
  remove_repeated_suffix(name, ".bat");
  if (std::find(kAllowedRuntimes.begin(), kAllowedRuntimes.end(), name) == kAllowedRuntimes.end()) {
    return fail(fmt::format(
        "Security Violation: MCP executable '{}' is not in the approved local runtime allowlist.", command));
  }
  for (const std::string& argument : args) {
    if (has_chaining_character(argument)) {
      return fail("Security Violation: Shell metacharacters are forbidden in MCP arguments.");
    }
  }
  return {};
}

Result<std::vector<McpToolSpec>> list_mcp_tools(const std::string& command, const std::vector<std::string>& args,
                                                const McpExchangeLimits& limits) {
  if (auto valid = validate_mcp_command(command, args); !valid) return fail(valid.error());
  const JsonMap request = {{"id", kToolRequestId}, {"jsonrpc", "2.0"}, {"method", "tools/list"},
                           {"params", JsonMap::object()}};
  auto outcome = run_exchange(command, args, request_lines(request), limits);
  if (!outcome) return fail(outcome.error());
  switch (outcome->end) {
    case ExchangeEnd::TimedOut:
      return fail(fmt::format("MCP server '{}' timed out after {}s.", command, limits.reply_limit.count()));
    case ExchangeEnd::Closed:
      // No answer is not an error when listing, whereas call_mcp_tool fails in the same case
      // because its caller needs a result.
      return std::vector<McpToolSpec>{};
    case ExchangeEnd::TooDeep:
      return fail(too_deep_text(command));
    case ExchangeEnd::Replied:
      break;
  }
  return tools_of(outcome->reply);
}

Result<std::string> call_mcp_tool(const std::string& command, const std::vector<std::string>& args,
                                  const std::string& tool_name, const Json& arguments,
                                  const McpExchangeLimits& limits) {
  if (auto valid = validate_mcp_command(command, args); !valid) return fail(valid.error());
  // The arguments are converted to JsonMap so that their keys are sent in byte order like the rest
  // of the request.
  const JsonMap request = {{"id", kToolRequestId},
                           {"jsonrpc", "2.0"},
                           {"method", "tools/call"},
                           {"params", {{"arguments", JsonMap(arguments)}, {"name", tool_name}}}};
  auto outcome = run_exchange(command, args, request_lines(request), limits);
  if (!outcome) return fail(outcome.error());
  switch (outcome->end) {
    case ExchangeEnd::TimedOut:
      return fail(fmt::format("MCP tool '{}' on '{}' timed out after {}s.", tool_name, command,
                              limits.reply_limit.count()));
    case ExchangeEnd::Closed:
      return fail("MCP server closed without returning a tools/call result");
    case ExchangeEnd::TooDeep:
      return fail(too_deep_text(command));
    case ExchangeEnd::Replied:
      break;
  }
  return call_result_of(*outcome);
}

}  // namespace quorvane::tools
